// Widening the processes behind hidden windows to their trees or images,
// and the whitelist and self filters applied before freezing.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "veilmark/core/targets/process_scope.hpp"
#include "veilmark/core/targets/process_snapshot.hpp"

namespace veilmark {
namespace {

using Ids = std::vector<std::uint32_t>;

// One expand_process_tree case: the roots to start from, the child–parent links, and the ids
// expected back.
struct TreeCase {
    std::string name;
    Ids roots;
    std::vector<ProcessParentLink> parents;
    Ids expected;
};

// System-like parents: id 0 is the parent of the first processes and of
// orphans started from outside (Wine reports 0 for a program started from
// Linux), so a walk from 0 would reach nearly everything.
const std::vector<ProcessParentLink> kMachine = {
    {4, 0}, {0, 0}, {88, 4}, {500, 0}, {600, 500}, {700, 600}, {800, 0}, {900, 800}, {901, 900},
};

TEST(ExpandProcessTree, Cases) {
    // Results come back ascending and without repeats. Id 0 is never walked nor taken as a child,
    // so {0} gives nothing while 800 still brings 900 and 901. An unknown root is kept though no
    // link names it, and self-parented ids and cycles still end.
    const TreeCase cases[] = {
        {"a root and all its descendants, ascending", {500}, kMachine, {500, 600, 700}},
        {"id 0 is never walked", {0}, kMachine, {}},
        {"id 0 among other roots adds nothing", {0, 800}, kMachine, {800, 900, 901}},
        {"a leaf is its own tree", {901}, kMachine, {901}},
        {"an unknown root stays", {12345}, kMachine, {12345}},
        {"repeated and overlapping roots give each id once", {600, 500, 600, 700}, kMachine, {500, 600, 700}},
        {"a self-parented id (a reused id) does not loop", {7}, {{7, 7}, {8, 7}}, {7, 8}},
        {"a cycle of reused ids ends", {20}, {{20, 21}, {21, 20}, {22, 21}}, {20, 21, 22}},
        {"a child listed with id 0 is never taken", {30}, {{0, 30}, {31, 30}}, {30, 31}},
        {"a repeated pair gives the child once", {40}, {{41, 40}, {41, 40}}, {40, 41}},
        {"no parents at all", {3, 1, 2}, {}, {1, 2, 3}},
    };
    for (const TreeCase& c : cases)
        EXPECT_EQ(expand_process_tree(c.roots, c.parents), c.expected) << c.name;
}

// A parent id outlives its process and may be handed to a newer, unrelated
// process: a child that started before its supposed parent is not its child.
TEST(ExpandProcessTree, AReusedParentIdDoesNotAdoptOlderProcesses) {
    // 300 is the helper started at 50; 400 (started at 10) names 300 as its
    // parent because its real parent had that id before; 500 is 400's child.
    const std::vector<ProcessParentLink> links = {{300, 1}, {310, 300}, {400, 300}, {500, 400}, {600, 300}};
    // Start times by pid; 600 has none.
    const std::map<std::uint32_t, std::int64_t> started = {{300, 50}, {310, 50}, {400, 10}, {500, 20}};
    int reads = 0;
    // Counts each read so the test can show that a pid's time is read only once.
    const ProcessStartTime start_time = [&](std::uint32_t pid) -> std::optional<std::int64_t> {
        ++reads;
        const auto it = started.find(pid);
        return it == started.end() ? std::nullopt : std::optional(it->second);
    };
    const Ids roots = {300};
    // 310 started in the same instant as its parent and stays; 600's time is
    // unknown, so its link is followed.
    EXPECT_EQ(expand_process_tree(roots, links, start_time), (Ids{300, 310, 600}));
    // The four reads are for 300, 310, 400 and 600. 400 started at 10, before 300 at 50, so its
    // link is dropped and 500 beyond it is neither reached nor read; 310 at 50 and 600 with no
    // time are both followed.
    EXPECT_EQ(reads, 4) << "each start time is read once";
    // From 400 itself its own child is still reached.
    const Ids older_root = {400};
    // With 400 as the root, 500 started at 20, after 400 at 10, so it is kept.
    EXPECT_EQ(expand_process_tree(older_root, links, start_time), (Ids{400, 500}));
    // Without start times every link counts.
    EXPECT_EQ(expand_process_tree(roots, links), (Ids{300, 310, 400, 500, 600}));

    // resolve_process_scope with "tree" passes the snapshot's links and the system's start-time
    // reader on, giving the same filtered tree.
    ProcessSnapshot snapshot;
    snapshot.parents = links;
    // own_pid 1 is not among the results, so the self filter removes nothing here.
    const ProcessScopeSystem system{.image_path = {}, .start_time = start_time, .own_pid = 1};
    EXPECT_EQ(resolve_process_scope(roots, "tree", snapshot, {}, system), (Ids{300, 310, 600}));
}

// Extends kMachine with 1000 and 1100 under 4 and names every process, in mixed case, so that the
// image scope and the own-name filter are tested against case.
ProcessSnapshot machine_snapshot() {
    ProcessSnapshot snapshot;
    snapshot.parents = kMachine;
    snapshot.names = {
        {4, "System"},         {88, "smss.exe"},       {500, "Editor.exe"},  {600, "helper.exe"},
        {700, "editor.EXE"},   {800, "explorer.exe"},  {900, "Veilmark.exe"}, {901, "CORE.EXE"},
        {1000, "editor.exe"},  {1100, "player.exe"},
    };
    snapshot.parents.push_back({1000, 4});
    snapshot.parents.push_back({1100, 4});
    return snapshot;
}

// A whitelist rule that matches by process name and exempts from freezing.
WhitelistRule freeze_by_name(std::string process) {
    WhitelistRule rule;
    rule.process = std::move(process);
    rule.by_name = true;
    rule.ignore_freeze = true;
    return rule;
}

// The same rule, matching by full image path.
WhitelistRule freeze_by_path(std::string path) {
    WhitelistRule rule;
    rule.path = std::move(path);
    rule.by_name = false;
    rule.ignore_freeze = true;
    return rule;
}

struct ScopeCase {
    std::string name;
    Ids pids;
    std::string scope;
    std::vector<WhitelistRule> whitelist;
    Ids expected;
};

// Gives 600 and 1100 fixed paths and every other pid a path made from its number, so 600 is the
// only one that matches the Helper path rule.
std::string fake_image_path(std::uint32_t pid) {
    if (pid == 600) return R"(C:\Apps\Helper.exe)";
    if (pid == 1100) return R"(C:\Media\player.exe)";
    return R"(C:\Apps\)" + std::to_string(pid) + ".exe";
}

TEST(ResolveProcessScope, Cases) {
    const ProcessSnapshot snapshot = machine_snapshot();
    // "self" keeps order and repeats while "tree" and "image" sort. "image" matches names without
    // regard to case, keeps ids the snapshot lacks and drops 0. The tree from 800 loses 900 and
    // 901 to the agent's own names, CORE.EXE despite its case. The whitelist drops 600 by name or
    // by path in any case, and own_pid 4000 is dropped even under "self".
    const ScopeCase cases[] = {
        {"self keeps the ids as given", {700, 500, 700}, "self", {}, {700, 500, 700}},
        {"tree takes the descendants", {500}, "tree", {}, {500, 600, 700}},
        {"tree from id 0 takes nothing", {0}, "tree", {}, {}},
        {"image takes every process of the same name, case ignored", {500}, "image", {}, {500, 700, 1000}},
        {"image keeps an id the snapshot does not know", {4242, 1100}, "image", {}, {1100, 4242}},
        {"image drops id 0", {0, 1100}, "image", {}, {1100}},
        {"an unknown scope word reads as self", {700, 500}, "subtree", {}, {700, 500}},
        {"the agent's own names are never frozen, even without a whitelist", {800}, "tree", {}, {800}},
        {"whitelisted by name, case ignored", {500}, "tree", {freeze_by_name("HELPER.exe")}, {500, 700}},
        {"whitelisted by path", {500}, "tree", {freeze_by_path(R"(c:\apps\helper.EXE)")}, {500, 700}},
        {"the agent's own process is dropped", {4000, 1100}, "self", {}, {1100}},
    };
    for (const ScopeCase& c : cases) {
        // No start-time reader is given here, so every parent link counts.
        const ProcessScopeSystem system{.image_path = fake_image_path, .own_pid = 4000};
        EXPECT_EQ(resolve_process_scope(c.pids, c.scope, snapshot, c.whitelist, system), c.expected) << c.name;
    }
}

TEST(ResolveProcessScope, ImagePathsAreReadOnlyForAPathBasedFreezeRule) {
    const ProcessSnapshot snapshot = machine_snapshot();
    int reads = 0;
    const ProcessScopeSystem system{.image_path =
                                        [&](std::uint32_t pid) {
                                            ++reads;
                                            return fake_image_path(pid);
                                        },
                                    .own_pid = 4000};
    const Ids pids = {500};

    // A path rule that exempts only from hiding, not from freezing.
    WhitelistRule path_rule_for_hiding = freeze_by_path(R"(C:\Apps\Helper.exe)");
    path_rule_for_hiding.ignore_freeze = false;
    path_rule_for_hiding.ignore_hide = true;
    const std::vector<WhitelistRule> without_path_freeze = {freeze_by_name("other.exe"), path_rule_for_hiding};
    EXPECT_EQ(resolve_process_scope(pids, "tree", snapshot, without_path_freeze, system), (Ids{500, 600, 700}));
    // Neither rule is a path rule that exempts from freezing, so no image path is read at all.
    EXPECT_EQ(reads, 0);

    const std::vector<WhitelistRule> with_path_freeze = {freeze_by_path(R"(C:\Apps\Helper.exe)")};
    EXPECT_EQ(resolve_process_scope(pids, "tree", snapshot, with_path_freeze, system), (Ids{500, 700}));
    // One path read for each of 500, 600 and 700 in the tree; 600 matches and is dropped.
    EXPECT_EQ(reads, 3);
}

TEST(ResolveProcessScope, ARefusedSnapshotLeavesTheGivenIds) {
    // An empty snapshot has no links and no names.
    const ProcessSnapshot empty;
    const ProcessScopeSystem system{.image_path = fake_image_path, .own_pid = 4000};
    // With no links, "tree" returns the roots alone.
    EXPECT_EQ(resolve_process_scope(Ids{500, 600}, "tree", empty, {}, system), (Ids{500, 600}));
    // "image" returns the given ids sorted, so 600, 500 becomes 500, 600.
    EXPECT_EQ(resolve_process_scope(Ids{600, 500}, "image", empty, {}, system), (Ids{500, 600}));
}

}  // namespace
}  // namespace veilmark
