/*
 * Checks two independent helpers: moving a captured file to its place, and turning voice
 * embeddings into bytes and blending them. The move tests use real files and look at both ends,
 * since the target must hold the content and the source must be gone. The voiceprint tests are
 * plain arithmetic on short vectors.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "storage/capture_files.hpp"
#include "storage/voiceprint.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MoveFile, CreatesFoldersAndMoves) {
  store_test::TempDir dir;
  write(dir / "cap.png", "png");
  // Neither "meeting" nor "images" exists yet, so the move has to create both levels.
  auto target = dir / "meeting/images/cap.png";
  ASSERT_TRUE(store::move_file(dir / "cap.png", target));
  EXPECT_EQ(read(target), "png");
  EXPECT_FALSE(fs::exists(dir / "cap.png"));
}

TEST(MoveFile, MissingSourceIsAnError) {
  store_test::TempDir dir;
  auto moved = store::move_file(dir / "none.png", dir / "images/none.png");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "No such file or directory");
}

TEST(MoveFile, CopiesAcrossFileSystems) {
  // /dev/shm is a separate tmpfs on most machines; rename across it fails.
  struct stat shm{}, tmp{};
  // With one shared device a plain rename would succeed and the copy would go untested, so the
  // test is skipped.
  if (stat("/dev/shm", &shm) != 0 || stat(fs::temp_directory_path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev)
    GTEST_SKIP() << "no second file system";
  store_test::TempDir dir;
  // The process id keeps test runs at the same time from sharing a file.
  fs::path source = "/dev/shm/sonvel-move-test-" + std::to_string(getpid());
  write(source, "bytes");
  ASSERT_TRUE(store::move_file(source, dir / "images/x.png"));
  EXPECT_EQ(read(dir / "images/x.png"), "bytes");
  EXPECT_FALSE(fs::exists(source));
}

TEST(Voiceprint, BlobIsLittleEndianFloats) {
  std::vector<float> values{1.0f, -2.5f};
  // 1.0f is 0x3f800000 and -2.5f is 0xc0200000, each written lowest byte first.
  EXPECT_EQ(speakers::embedding_to_blob(values),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc0}));
  EXPECT_TRUE(speakers::embedding_to_blob({}).empty());
}

TEST(Voiceprint, MergeBlendsAndNormalises) {
  auto merged = speakers::merge_voiceprint({1.0f, 0.0f}, {0.0f, 1.0f});
  ASSERT_EQ(merged.size(), 2u);
  // The stored print weighs 0.7 and the new one 0.3. (0.7, 0.3) has a length of about 0.762, which
  // gives about (0.919, 0.394).
  double length = std::hypot(0.7, 0.3);
  EXPECT_NEAR(merged[0], 0.7 / length, 1e-6);
  EXPECT_NEAR(merged[1], 0.3 / length, 1e-6);
}

TEST(Voiceprint, MergeKeepsStoredWhenItCannotBlend) {
  std::vector<float> stored{3.0f, 4.0f};
  // With unequal sizes the stored print comes back untouched, not even normalised: (3, 4) keeps
  // its length of 5.
  EXPECT_EQ(speakers::merge_voiceprint(stored, {1.0f}), stored);
  // The blend has length 0, and dividing by it would give NaN instead of these zeros.
  EXPECT_EQ(speakers::merge_voiceprint({0.0f, 0.0f}, {0.0f, 0.0f}),
            (std::vector<float>{0.0f, 0.0f}));
  EXPECT_TRUE(speakers::merge_voiceprint({}, {}).empty());
  // An empty stored print stays empty; the new one is not adopted in its place.
  EXPECT_TRUE(speakers::merge_voiceprint({}, {1.0f}).empty());
}

}  // namespace
