// The shared model folder: where it is, and which files of an older private
// folder are adopted into it, and how.
#include "core/model_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "core/sha256.hpp"
#include "test_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Sets or unsets environment variables for one scope.
class EnvScope {
 public:
  // A null value unsets the variable. The original is saved only the first time a name is seen, so
  // setting it twice still restores what was there before the scope. It is copied into a string
  // because a later setenv may invalidate the pointer from getenv.
  void set(const char* name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvScope() {
    for (const auto& [name, value] : saved_) {
      // An empty optional means the variable did not exist before, which is not the same as having
      // been set to empty text.
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Creates the parent folders first, since opening a file for writing does not.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two paths on one volume with the same number are the same file, which is how a hard link is told
// from a copy. stat follows symbolic links.
ino_t inode(const fs::path& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

}  // namespace

TEST(SharedModelFolder, WhereItIs) {
  TestDir dir;
  const std::string home = (dir.path() / "home").string();
  const std::string xdg = (dir.path() / "xdg").string();
  const std::string over = (dir.path() / "over").string();
  const std::string id(zelk_model_cache::shared_identifier());
  // The override comes first and is used as it stands. Next comes an absolute data home, then
  // .local/share under the home folder, both with the identifier and "models" appended. An empty
  // variable counts as unset at each step.
  struct Case {
    const char* name;
    const char* override_dir;
    const char* xdg_data;
    const char* home_dir;
    std::string expected;  // empty: the error below
    std::string error;
  } cases[] = {
      {"override", over.c_str(), xdg.c_str(), home.c_str(), over, ""},
      {"empty override is unset", "", xdg.c_str(), home.c_str(), xdg + "/" + id + "/models", ""},
      {"relative data home is ignored", nullptr, "rel/data", home.c_str(), home + "/.local/share/" + id + "/models", ""},
      {"home", nullptr, nullptr, home.c_str(), home + "/.local/share/" + id + "/models", ""},
      {"nothing known", nullptr, nullptr, nullptr, "", "HOME not set"},
      {"empty home", nullptr, "", "", "", "HOME not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so the variables are restored before the next one starts.
    EnvScope env;
    env.set("ZELK_SHARED_MODELS_DIR", c.override_dir);
    env.set("XDG_DATA_HOME", c.xdg_data);
    env.set("HOME", c.home_dir);
    auto root = zelk_model_cache::shared_root();
    if (c.expected.empty()) {
      ASSERT_FALSE(root);
      EXPECT_EQ(root.error(), c.error);
    } else {
      ASSERT_TRUE(root) << root.error();
      EXPECT_EQ(*root, fs::path(c.expected));
      // Asking for the location also creates the folder.
      EXPECT_TRUE(fs::is_directory(*root));
    }
  }
}

TEST(SharedModelFolder, AFolderThatCannotBeMadeIsAnError) {
  TestDir dir;
  write(dir.path() / "file", "x");
  EnvScope env;
  // A regular file stands where a parent folder is needed, so the path cannot be created.
  env.set("ZELK_SHARED_MODELS_DIR", (dir.path() / "file" / "models").c_str());
  auto root = zelk_model_cache::shared_root();
  ASSERT_FALSE(root);
  EXPECT_TRUE(root.error().starts_with("shared model dir: ")) << root.error();
}

TEST(SharedModelFolder, AdoptsOnlyModelFilesAndNeverReplaces) {
  TestDir dir;
  const fs::path shared = dir.path() / "shared";
  const fs::path old = dir.path() / "data" / "models";
  EnvScope env;
  env.set("ZELK_SHARED_MODELS_DIR", shared.c_str());
  // Of these entries only the finished model files may cross over. Hidden names, .part and .tmp
  // files, a folder with a model suffix and a link to nothing must all stay behind.
  write(old / "ggml-base.en.bin", "base");
  write(old / ".hidden.gguf", "h");
  write(old / "model.gguf.part", "p");
  write(old / "copy.tmp", "t");
  // Present on both sides with different text and length, so an overwrite would show in the
  // content read back.
  write(old / "kept.gguf", "private, longer");
  write(shared / "kept.gguf", "shared");
  fs::create_directories(old / "folder.gguf");
  write(dir.path() / "elsewhere.onnx", "linked");
  fs::create_symlink(dir.path() / "elsewhere.onnx", old / "link.onnx");
  fs::create_symlink(dir.path() / "nowhere", old / "dangling.onnx");

  // The second source folder does not exist, and that is skipped without an error.
  auto got = zelk_model_cache::shared_dir_adopting({old, dir.path() / "missing"});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, shared);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(shared)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"ggml-base.en.bin", "kept.gguf", "link.onnx"}));
  EXPECT_EQ(inode(shared / "ggml-base.en.bin"), inode(old / "ggml-base.en.bin"));  // same volume: a hard link
  EXPECT_EQ(read(shared / "kept.gguf"), "shared");
  // A linked model arrives as a regular file with the content of its target, so it does not depend
  // on the link staying valid.
  EXPECT_FALSE(fs::is_symlink(shared / "link.onnx"));
  EXPECT_EQ(read(shared / "link.onnx"), "linked");
  EXPECT_TRUE(fs::exists(old / "ggml-base.en.bin"));  // sources stay
}

TEST(SharedModelFolder, ThePrivateFolderEqualToTheSharedOneIsNotScanned) {
  TestDir dir;
  const fs::path shared = dir.path() / "shared";
  EnvScope env;
  // The trailing slash makes the two spellings differ as text although they name the same folder.
  env.set("ZELK_SHARED_MODELS_DIR", (shared.string() + "/").c_str());
  write(shared / "a.gguf", "a");
  auto got = zelk_model_cache::shared_dir_adopting({shared});
  ASSERT_TRUE(got) << got.error();
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(shared)) ++count;
  EXPECT_EQ(count, 1u);
}

TEST(SharedModelFolder, AcrossVolumesTheAdoptedFileIsACopy) {
  TestDir dir;
  // mkdtemp writes the chosen name over the X characters, so it needs a string it may modify.
  std::string pattern = "/dev/shm/sonvel-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) GTEST_SKIP() << "no /dev/shm";
  const fs::path other = pattern;
  struct stat a{}, b{};
  ::stat(dir.path().c_str(), &a);
  ::stat(other.c_str(), &b);
  // Hard links cannot cross devices, and only then is the copying path taken. On a single device
  // the test would prove nothing, and the folder is removed first because the skip returns at
  // once.
  if (a.st_dev == b.st_dev) {
    fs::remove_all(other);
    GTEST_SKIP() << "/dev/shm is on the same volume";
  }
  write(other / "ggml-base.en.bin", "weights");
  auto adopted = zelk_model_cache::adopt_file(other / "ggml-base.en.bin", dir.path() / "ggml-base.en.bin");
  // EXPECT is used instead of ASSERT so that a failure still reaches the removal of the second
  // folder at the end.
  EXPECT_TRUE(adopted) << adopted.error();
  EXPECT_EQ(read(dir.path() / "ggml-base.en.bin"), "weights");
  // A count of 1 shows that the file was copied and not linked.
  EXPECT_EQ(fs::hard_link_count(other / "ggml-base.en.bin"), 1u);
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_FALSE(e.path().string().ends_with(".tmp"));
  fs::remove_all(other);
}

TEST(SharedModelFolder, ASourceThatCannotBeCopiedLeavesNothing) {
  TestDir dir;
  fs::create_directories(dir.path() / "src-dir");  // neither linkable nor copyable as a file
  EXPECT_FALSE(zelk_model_cache::adopt_file(dir.path() / "src-dir", dir.path() / "dest"));
  // A failed adoption must leave neither a destination nor a temporary file that a later scan
  // could come across.
  EXPECT_FALSE(fs::exists(dir.path() / "dest"));
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_FALSE(e.path().string().ends_with(".tmp"));
}

TEST(Sha256, KnownDigests) {
  // No pieces at all gives the digest of empty input. "abc" must give the same digest whole or in
  // three updates, so the result does not depend on how the data is split.
  struct Case {
    std::vector<std::string> pieces;
    const char* hex;
  } cases[] = {
      {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {{"abc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{"a", "b", "c"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    core::Sha256 digest;
    for (const auto& p : c.pieces) digest.update(p);
    EXPECT_EQ(digest.hex(), c.hex);
  }
  // Capital letters are accepted. The next two fail for having 63 digits instead of 64 and for a
  // character that is not hexadecimal.
  EXPECT_TRUE(core::is_sha256_hex("BA7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  EXPECT_FALSE(core::is_sha256_hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a"));
  EXPECT_FALSE(core::is_sha256_hex("za7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}
