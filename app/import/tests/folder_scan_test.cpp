// The import folder walk: kinds, skipped names, order, depth and count
// limits, earlier imports and link loops.
#include "import/folder_scan.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Builds small directory trees, runs import::scan_folder over them and compares the filenames it
// returns, in order. touch makes the missing parent folders as well as the file, so one call per
// file lays out a tree. names reduces the records to filenames, which lets one comparison cover
// both selection and order.
void touch(const fs::path& path, std::size_t bytes = 0) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << std::string(bytes, 'x');
}

std::vector<std::string> names(const std::vector<import::FolderImportFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.filename);
  return out;
}

TEST(FolderScan, ListsImportableFilesSortedIgnoringCase) {
  TestDir dir;
  touch(dir / "b.Docx", 3);
  touch(dir / "a.MP3", 5);
  touch(dir / "notes.md");
  touch(dir / "Summary.MD");
  touch(dir / ".hidden.wav");
  touch(dir / ".git" / "x.txt");
  touch(dir / "c.exe");
  touch(dir / "noext");
  touch(dir / "sub" / "d.vtt");
  touch(dir / "sub" / "Écho.txt");
  touch(dir / "sub" / "e.txt");
  auto files = import::scan_folder(dir.path(), {"a.MP3", "D.vtt"});
  // notes.md and Summary.MD are missing although .md files are listed in the limit test below:
  // those two names are skipped, not the extension. "Écho.txt" comes after "e.txt" because its
  // first letter starts with byte 0xC3, above every ASCII letter.
  ASSERT_EQ(names(files), (std::vector<std::string>{"a.MP3", "b.Docx", "d.vtt", "e.txt", "Écho.txt"}));
  EXPECT_EQ(files[0].kind, "audio");
  EXPECT_EQ(files[0].size_bytes, 5u);
  EXPECT_TRUE(files[0].already_imported);
  EXPECT_EQ(files[1].kind, "document");
  EXPECT_EQ(files[2].path, (dir / "sub" / "d.vtt").string());
  EXPECT_FALSE(files[2].already_imported);  // the earlier import was "D.vtt"
  Json json = files[0].to_json();
  EXPECT_EQ(json.dump(), "{\"path\":\"" + (dir / "a.MP3").string() +
                             "\",\"filename\":\"a.MP3\",\"kind\":\"audio\",\"size_bytes\":5,\"already_imported\":true}");
}

TEST(FolderScan, DepthAndCountLimits) {
  TestDir dir;
  // Four folders down is still listed, five is not.
  touch(dir / "1" / "2" / "3" / "4" / "deep4.txt");
  touch(dir / "1" / "2" / "3" / "4" / "5" / "deep5.txt");
  EXPECT_EQ(names(import::scan_folder(dir.path(), {})), (std::vector<std::string>{"deep4.txt"}));

  TestDir many;
  // One file more than the cap of 500.
  for (int i = 0; i < 501; ++i) touch(many / ("f" + std::to_string(i) + ".md"));
  EXPECT_EQ(import::scan_folder(many.path(), {}).size(), 500u);
}

TEST(FolderScan, LinkLoopsAndNonFolders) {
  TestDir dir;
  touch(dir / "sub" / "a.txt");
  // Both links lead back to folders the walk already covers; followed blindly, they would list
  // a.txt again.
  fs::create_directory_symlink(dir.path(), dir / "sub" / "loop");
  fs::create_directory_symlink(dir / "sub", dir / "again");
  EXPECT_EQ(names(import::scan_folder(dir.path(), {})), (std::vector<std::string>{"a.txt"}));
  EXPECT_TRUE(import::scan_folder(dir / "sub" / "a.txt", {}).empty());
  EXPECT_TRUE(import::scan_folder(dir / "missing", {}).empty());
}

}  // namespace
