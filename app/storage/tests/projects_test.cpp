/*
 * Tests the project folder tree and the text files kept beside it. The tree tests build parent
 * chains, move or delete nodes, and then read the rows back with SQL to see where children and
 * meetings ended up. The remaining tests cover naming and listing, the brief stored in a folder
 * named after its project, and the dictionary and workspace files under a root directory.
 */
#include "storage/projects.hpp"

#include <fstream>

#include "record_fixture.hpp"

using store_test::column;
using store_test::scalar;

namespace {

class Projects : public store_test::RecordTest {
 protected:
  std::string make(const std::string& name, std::optional<std::string> parent = std::nullopt) {
    auto p = parent ? store::create_project(db(), name, *parent)
                    : store::create_project(db(), name, std::nullopt);
    EXPECT_TRUE(p) << p.error();
    // A failed create is recorded as a test failure and yields an empty id, because a helper that
    // returns a value cannot use the ASSERT macros.
    return p ? p->id : "";
  }
  std::string parent_of(const std::string& id) {
    return scalar(db(), "SELECT parent_id FROM projects WHERE id='" + id + "'");
  }
};

TEST_F(Projects, MovesIntoOwnSubtreeAreRefused) {
  auto a = make("A");
  auto b = make("B", a);
  auto c = make("C", b);
  struct Case {
    std::string id;
    std::optional<std::string> parent;
    // The cases run in order on one tree, A over B over C. The first three would put a node
    // beneath itself and are refused. C then moves to the top level and finally under A, which is
    // the state checked after the loop.
    bool ok;
  } cases[] = {{a, c, false}, {a, a, false}, {b, c, false}, {c, std::nullopt, true},
               {c, a, true}};
  for (const auto& m : cases) {
    auto moved = m.parent ? store::set_project_parent(db(), m.id, *m.parent)
                          : store::set_project_parent(db(), m.id, std::nullopt);
    EXPECT_EQ(moved.has_value(), m.ok) << m.id;
    if (!m.ok) {
      EXPECT_EQ(moved.error(), "Cannot move a folder into its own subfolder");
    }
  }
  // The scalar helper gives SQL NULL back as the text "NULL".
  EXPECT_EQ(parent_of(a), "NULL");
  EXPECT_EQ(parent_of(b), a);
  EXPECT_EQ(parent_of(c), a);
}

TEST_F(Projects, WalkStopsAfterOneHundredAncestors) {
  // top <- n0 <- n1 ... : `top` is the ancestor of every node.
  for (int depth : {99, 100, 150}) {
    // Each round adds a new chain to the same database, so several projects named "top" exist side
    // by side.
    auto top = make("top");
    std::string below = top;
    for (int i = 0; i < depth; ++i) below = make("n" + std::to_string(i), below);
    // The walk from `below` sees `depth` nodes before `top`.
    auto moved = store::set_project_parent(db(), top, below);
    // At depth 99 the walk passes n98 down to n0 and meets `top` as the 100th node, so the move is
    // refused. At depth 100 `top` would be the 101st, beyond the limit, and the move is accepted.
    EXPECT_EQ(moved.has_value(), depth >= 100) << depth;
  }
}

TEST_F(Projects, DeleteLiftsChildrenAndUnfilesOnlyItsOwnMeetings) {
  auto a = make("A");
  auto b = make("B", a);
  auto c = make("C", b);
  plant_meeting("in-b", "x", b);
  plant_meeting("in-c", "y", c);
  // C moves up to B's parent and keeps its own meeting. Only the meeting filed directly in B loses
  // its project.
  ASSERT_TRUE(store::delete_project(db(), b));
  EXPECT_EQ(parent_of(c), a);
  EXPECT_EQ(scalar(db(), "SELECT project_id FROM meetings WHERE id='in-b'"), "NULL");
  EXPECT_EQ(scalar(db(), "SELECT project_id FROM meetings WHERE id='in-c'"), c);

  ASSERT_TRUE(store::delete_project(db(), a));
  // A had no parent, so lifting C out of it makes C a top-level project.
  EXPECT_EQ(parent_of(c), "NULL");
  EXPECT_EQ(column(db(), "SELECT id FROM projects"), std::vector<std::string>{c});
}

TEST_F(Projects, DeleteThatFailsChangesNothing) {
  auto a = make("A");
  auto b = make("B", a);
  plant_meeting("in-a", "x", a);
  // The trigger makes the DELETE on projects fail. ABORT undoes only the failing statement, so any
  // earlier lifting of children or unfiling of meetings has to be rolled back by the store itself
  // for the checks below to hold.
  exec("CREATE TRIGGER no_delete BEFORE DELETE ON projects BEGIN SELECT RAISE(ABORT,'boom'); END");
  auto deleted = store::delete_project(db(), a);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "boom");
  EXPECT_EQ(parent_of(b), a);
  EXPECT_EQ(scalar(db(), "SELECT project_id FROM meetings"), a);
}

TEST_F(Projects, CreateRenameListAndFavourite) {
  make("gamma");
  auto beta = make("  Beta  ");
  make("alpha");
  auto listed = store::list_projects(db());
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (auto& p : *listed) names.push_back(p.name);
  // Names are stored trimmed and sorted without regard to case; plain byte order would put "Beta"
  // before "alpha".
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "gamma"}));

  ASSERT_TRUE(store::set_project_favorite(db(), beta, true));
  auto renamed = store::rename_project(db(), beta, "  Delta ");
  ASSERT_TRUE(renamed);
  auto json = renamed->to_json();
  // The creation time differs between runs, so it is removed before the exact text comparison.
  // That comparison also fixes the order of the keys.
  json.erase("created_at");
  EXPECT_EQ(json.dump(),
            R"({"id":")" + beta + R"(","name":"Delta","parent_id":null,"is_favorite":true})");

  auto unknown = store::rename_project(db(), "proj-none", "x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Query returned no rows");
}

TEST_F(Projects, BriefFollowsTheProjectName) {
  auto p = make("Q3 / Planning");
  // A project with no brief yet reads as empty text, which is a success, unlike the unknown
  // project further down.
  EXPECT_EQ(store::read_project_brief(db(), p, root()), "");
  ASSERT_TRUE(store::write_project_brief(db(), p, "# State\n", root()));
  // The slash cannot be part of a folder name, so "Q3 / Planning" becomes "Q3 - Planning".
  EXPECT_TRUE(std::filesystem::exists(root() / "Q3 - Planning" / "brief.md"));
  EXPECT_EQ(store::read_project_brief(db(), p, root()), "# State\n");

  ASSERT_TRUE(store::rename_project(db(), p, "Renamed"));
  // The path is worked out from the current name, so the read now looks in a folder for "Renamed",
  // where no brief has been written.
  EXPECT_EQ(store::read_project_brief(db(), p, root()), "");

  auto read = store::read_project_brief(db(), "proj-none", root());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "project not found");
  auto path = store::project_brief_path(db(), "proj-none", root());
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "project not found");
  auto write = store::write_project_brief(db(), "proj-none", "x", root());
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error(), "project not found");
}

TEST_F(Projects, SideFilesAreReadWhole) {
  // None of these directories exist yet: reading must give empty text, and the first write must
  // create them.
  auto fresh_root = root() / "not" / "yet";
  EXPECT_EQ(store::read_dictionary_md(fresh_root), "");
  ASSERT_TRUE(store::write_dictionary_md(fresh_root, "Kubernetes\nSonvel\n"));
  EXPECT_EQ(store::read_dictionary_md(fresh_root), "Kubernetes\nSonvel\n");
  ASSERT_TRUE(store::write_workspace_md(fresh_root, "We sell boats."));
  EXPECT_EQ(store::read_workspace_md(fresh_root), "We sell boats.");

  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // read. 0xff and 0xfe never occur in valid UTF-8, and the whole file then reads as empty instead
  // of being partly decoded.
  std::ofstream(fresh_root / "workspace.md", std::ios::binary) << "\xff\xfe bad";
  EXPECT_EQ(store::read_workspace_md(fresh_root), "");
}

}  // namespace
