/*
 * Checks how workflows are saved and how the output of their blocks is kept per meeting. Storing
 * an output writes a database row and then brings workflows.md in the meeting's folder in line
 * with the rows, if the meeting has a folder. The tests therefore set up a folder and a workflow
 * first, store outputs, and compare the file's exact text. Deleting a workflow touches the
 * database but not those files.
 */
#include "storage/workflows.hpp"

#include <fstream>
#include <thread>

#include "record_fixture.hpp"
#include "storage/ids.hpp"

using store_test::column;
using store_test::scalar;

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets the input because it is a required key in a block's JSON; the optional fields keep their
// defaults.
store::WorkflowBlock block(std::string id, std::string name) {
  store::WorkflowBlock b;
  b.id = std::move(id);
  b.name = std::move(name);
  b.input = "transcript";
  return b;
}

class Workflows : public store_test::RecordTest {
 protected:
  // A meeting row whose folder exists on disk.
  std::filesystem::path meeting_with_folder(const std::string& id) {
    auto folder = root() / "Unfiled" / ("1000 " + id);
    std::filesystem::create_directories(folder);
    plant_meeting(id, id);
    // The planted row is given only an id and a title, so the folder is filled in afterwards.
    // Without it no workflows.md would be written.
    exec("UPDATE meetings SET dir_path='" + folder.string() + "' WHERE id='" + id + "'");
    return folder;
  }

  // Saves under an empty id so that the store picks one; tests must use the id of the returned
  // record.
  store::Workflow weekly() {
    auto saved = store::save_workflow(
        db(), {"", "Weekly", {block("b1", "Summary"), block("b2", "Actions")}, 0});
    EXPECT_TRUE(saved) << saved.error();
    return *saved;
  }
};

TEST_F(Workflows, SaveNewThenResaveKeepsStoredCreatedAt) {
  // Taken before the save, so the stored time can be checked without knowing it exactly.
  auto before = store::now_millis();
  auto wf = weekly();
  EXPECT_TRUE(wf.id.starts_with("wf-"));
  // The search starts at 3 to skip "wf-"; npos then means that the rest holds nothing but digits.
  EXPECT_EQ(wf.id.find_first_not_of("0123456789", 3), std::string::npos);
  EXPECT_GE(wf.created_at, before);

  auto renamed = wf;
  renamed.name = "Monthly";
  renamed.created_at = 0;
  auto saved = store::save_workflow(db(), renamed);
  ASSERT_TRUE(saved);
  // The answer echoes the 0 passed in, while the list below shows that the stored time did not
  // change.
  EXPECT_EQ(saved->created_at, 0);
  auto listed = store::list_workflows(db());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->at(0).name, "Monthly");
  EXPECT_EQ(listed->at(0).created_at, wf.created_at);
  EXPECT_EQ(listed->at(0).blocks.size(), 2u);
}

TEST(WorkflowBlockJson, OptionalKeysRoundTripAsThePartSays) {
  // A missing or null "type" or "send" is left out of the output, but "prompt_ref" and "model" are
  // written as null. A missing "prompt_text" becomes an empty string, while an explicit null is
  // refused. "send" may hold any JSON value, and nulls nested in it are kept.
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused with `error`
    const char* error;
  } cases[] = {
      {R"({"id":"b","name":"N","input":"transcript"})",
       R"({"id":"b","name":"N","prompt_text":"","prompt_ref":null,"input":"transcript","model":null})",
       nullptr},
      {R"({"id":"b","name":"N","type":null,"send":null,"input":"x","model":"m"})",
       R"({"id":"b","name":"N","prompt_text":"","prompt_ref":null,"input":"x","model":"m"})",
       nullptr},
      {R"({"id":"b","name":"N","type":"send","input":"x","send":[1,{"a":{"b":null}}]})",
       R"({"id":"b","name":"N","type":"send","prompt_text":"","prompt_ref":null,"input":"x","model":null,"send":[1,{"a":{"b":null}}]})",
       nullptr},
      {R"({"id":"b","name":"N","input":"x","send":7,"extra":1})",
       R"({"id":"b","name":"N","prompt_text":"","prompt_ref":null,"input":"x","model":null,"send":7})",
       nullptr},
      {R"({"id":"b","name":"N"})", nullptr, "missing field `input`"},
      {R"({"id":"b","name":"N","input":"x","prompt_text":null})", nullptr,
       "invalid type: null, expected a string"},
      {R"({"id":"b","name":"N","input":"x","model":3})", nullptr,
       "invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    auto parsed = core::json::parse(c.in);
    ASSERT_TRUE(parsed) << c.in;
    auto b = store::WorkflowBlock::from_json(*parsed);
    if (c.out) {
      ASSERT_TRUE(b) << c.in << ": " << b.error();
      // Compares the dumped text, so the order of the keys counts as well.
      EXPECT_EQ(b->to_json().dump(), c.out);
    } else {
      ASSERT_FALSE(b) << c.in;
      EXPECT_EQ(b.error(), c.error);
    }
  }
}

TEST_F(Workflows, CorruptStoredBlocksListAsNoBlocks) {
  // The first list of blocks lacks its closing bracket. The row must still be listed, without
  // blocks, and must not hide the valid one.
  exec("INSERT INTO workflows VALUES('wf-1','Broken','[{\"id\":1}',5),('wf-2','Ok','[]',6)");
  auto listed = store::list_workflows(db());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(listed->at(0).name, "Broken");
  EXPECT_TRUE(listed->at(0).blocks.empty());
}

TEST_F(Workflows, FileAppearsWithTheExactTextAndDisappearsWithTheLastOutput) {
  auto folder = meeting_with_folder("m1");
  auto wf = weekly();
  ASSERT_TRUE(store::set_workflow_output(db(), "m1", wf.id, "b1", "Hello"));
  // Stored under b1, the output gets its heading from the saved workflow and block names, "Weekly"
  // and "Summary".
  EXPECT_EQ(read_file(folder / "workflows.md"),
            "# Workflow outputs\n\n## Weekly \u2014 Summary\n\nHello\n\n");

  // An empty output gets no section, and as this was the only one, the file is removed.
  ASSERT_TRUE(store::set_workflow_output(db(), "m1", wf.id, "b1", ""));
  EXPECT_FALSE(std::filesystem::exists(folder / "workflows.md"));
  // Removing a file that is already gone is no error.
  ASSERT_TRUE(store::set_workflow_output(db(), "m1", wf.id, "b2", ""));
  auto outputs = store::get_workflow_outputs(db(), "m1", wf.id);
  ASSERT_TRUE(outputs);
  EXPECT_EQ(outputs->size(), 2u);  // empty outputs are kept in the database
}

TEST_F(Workflows, SectionsFollowLastStoreOrderAndNameMissingWorkflows) {
  auto folder = meeting_with_folder("m1");
  auto wf = weekly();
  // b2 is stored before b1, the reverse of their order in the workflow, so the file must follow
  // the time of storing.
  ASSERT_TRUE(store::set_workflow_output(db(), "m1", wf.id, "b2", "second block"));
  // Keeps the two store times apart even if they are kept in milliseconds; with equal times the
  // order would not be settled.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  ASSERT_TRUE(store::set_workflow_output(db(), "m1", wf.id, "b1", "first block"));
  // Neither this workflow nor its block exists, so the heading falls back to "Workflow" and
  // "Block" and the text is not lost.
  ASSERT_TRUE(store::set_workflow_output(db(), "m1", "wf-zz-gone", "bx", "orphan"));
  EXPECT_EQ(read_file(folder / "workflows.md"),
            "# Workflow outputs\n\n"
            "## Weekly \u2014 Actions\n\nsecond block\n\n"
            "## Weekly \u2014 Summary\n\nfirst block\n\n"
            "## Workflow \u2014 Block\n\norphan\n\n");
}

TEST_F(Workflows, MeetingWithoutFolderStoresOutputOnly) {
  plant_meeting("m1", "No folder");
  ASSERT_TRUE(store::set_workflow_output(db(), "m1", "wf", "b", "x"));
  // Even a meeting without a row is accepted: both outputs are stored, hence the count of 2.
  ASSERT_TRUE(store::set_workflow_output(db(), "unknown-meeting", "wf", "b", "x"));
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM meeting_workflow_outputs"), "2");
}

TEST_F(Workflows, DeleteRemovesOutputsEverywhereButLeavesFiles) {
  auto f1 = meeting_with_folder("m1");
  meeting_with_folder("m2");
  auto wf = weekly();
  ASSERT_TRUE(store::set_workflow_output(db(), "m1", wf.id, "b1", "x"));
  ASSERT_TRUE(store::set_workflow_output(db(), "m2", wf.id, "b1", "y"));
  // Belongs to another workflow in the same meeting, so it must be the one row left after the
  // delete.
  ASSERT_TRUE(store::set_workflow_output(db(), "m2", "other", "b1", "z"));
  auto before = read_file(f1 / "workflows.md");
  ASSERT_TRUE(store::delete_workflow(db(), wf.id));
  EXPECT_EQ(column(db(), "SELECT output FROM meeting_workflow_outputs"),
            std::vector<std::string>{"z"});
  // The file still holds the output of the deleted workflow, since the delete does not rewrite it.
  EXPECT_EQ(read_file(f1 / "workflows.md"), before);
  EXPECT_TRUE(store::list_workflows(db())->empty());
}

}  // namespace
