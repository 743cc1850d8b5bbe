// The analytics store file: its exact compact form, what reads as empty,
// the temporary file it is written through, and many writers at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#if defined(__linux__) && defined(__x86_64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#endif

#include "analytics_test_support.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/testing/support.hpp"
#include "veilmark/update_client/analytics_store.hpp"

namespace veilmark::update_client {
namespace {

using testing::file_text;

class AnalyticsStoreTest : public ::testing::Test {
protected:
    veilmark::testing::TempDir dir;
    std::filesystem::path file = dir.path() / "data" / "relvio_analytics.json";
};

TEST_F(AnalyticsStoreTest, WritesCompactObjectOfStringsAndCreatesTheFolder) {
    AnalyticsStore store = AnalyticsStore::file(file);
    EXPECT_EQ(store.get("k"), std::nullopt);
    store.set("b", "two \"quoted\"");
    store.set("a", "1");
    EXPECT_EQ(file_text(file), R"({"a":"1","b":"two \"quoted\""})");
    EXPECT_EQ(store.get("b"), "two \"quoted\"");
    store.remove("a");
    store.remove("missing");
    EXPECT_EQ(file_text(file), R"({"b":"two \"quoted\""})");
    auto left = list_folder(file.parent_path());
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->size(), 1u) << "no temporary file is left behind";
}

TEST_F(AnalyticsStoreTest, UnreadableContentReadsAsEmptyAndIsReplaced) {
    const char* contents[] = {"42", "not json", R"({"a":1})", R"({"a":"1"} x)", R"(["a"])", "", R"({"a":"1","b":null})"};
    ASSERT_TRUE(create_folders(file.parent_path()));
    for (const char* content : contents) {
        ASSERT_TRUE(write_file_unflushed(file, content));
        AnalyticsStore store = AnalyticsStore::file(file);
        EXPECT_EQ(store.get("a"), std::nullopt) << content;
        store.set("new", "v");
        EXPECT_EQ(file_text(file), R"({"new":"v"})") << content;
    }
    // Of a key given twice the later value counts.
    EXPECT_EQ(parse_store_text(R"( {"a":"1","a":"2"} )"), (StoreMap{{"a", "2"}}));
}

#if defined(__linux__) && defined(__x86_64__)
// The store is replaced only by a file whose data reached the disk: in a
// child process whose every fsync fails (as on a disk that cannot take the
// data), a write leaves the store as it was and no temporary file behind.
TEST_F(AnalyticsStoreTest, AStoreIsReplacedOnlyByFlushedData) {
    AnalyticsStore store = AnalyticsStore::file(file);
    store.set("k", "before");
    ASSERT_EQ(file_text(file), R"({"k":"before"})");
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        sock_filter program[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fsync, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fdatasync, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
        };
        sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
            _exit(3);
        store.set("k", "after");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not refuse fsync";
    EXPECT_EQ(file_text(file), R"({"k":"before"})") << "an unflushed file replaced the store";
    auto left = list_folder(file.parent_path());
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->size(), 1u) << "no temporary file is left behind";
    // Without the refusal the same write lands.
    store.set("k", "after");
    EXPECT_EQ(file_text(file), R"({"k":"after"})");
}
#endif

TEST_F(AnalyticsStoreTest, TemporaryFileCarriesTheProcessId) {
    EXPECT_EQ(store_temporary_path("dir/relvio_analytics.json", 1234), std::filesystem::path("dir/relvio_analytics.1234.tmp"));
    EXPECT_EQ(store_temporary_path("store", 7), std::filesystem::path("store.7.tmp"));
}

TEST_F(AnalyticsStoreTest, MemoryAndNoneForms) {
    AnalyticsStore memory = AnalyticsStore::memory();
    memory.set("a", "1");
    EXPECT_EQ(memory.get("a"), "1");
    memory.remove("a");
    EXPECT_EQ(memory.get("a"), std::nullopt);
    AnalyticsStore none = AnalyticsStore::none();
    none.set("a", "1");
    EXPECT_EQ(none.get("a"), std::nullopt);
}

// Many threads, each with its own store object on the same file, write
// their own keys while a reader reads the raw file: every read is one whole
// JSON object of strings, and in the end no key is lost.
TEST_F(AnalyticsStoreTest, ConcurrentWritersNeverTearOrLoseKeys) {
    constexpr int kThreads = 8;
    constexpr int kWrites = 24;
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (writing) {
            // A reader that holds the file open makes a replace fail for a
            // moment on Windows (the store tries again); pause between reads.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            auto bytes = read_file_bytes(file);
            if (!bytes) continue;  // not there yet, or between two renames
            ++reads;
            auto parsed = json::parse(*bytes);
            if (!parsed || !parsed->is_object() || parse_store_text(*bytes).size() != parsed->as_object().size()) ++torn;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            AnalyticsStore store = AnalyticsStore::file(file);
            for (int i = 0; i < kWrites; ++i) {
                store.set("t" + std::to_string(t) + "-" + std::to_string(i), std::string(64, static_cast<char>('a' + t)));
                if (i % 4 == 3) store.remove("t" + std::to_string(t) + "-" + std::to_string(i - 1));
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    writing = false;
    reader.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
    StoreMap final_map = parse_store_text(file_text(file));
    EXPECT_EQ(final_map.size(), static_cast<std::size_t>(kThreads * (kWrites - kWrites / 4)));
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(final_map.contains("t" + std::to_string(t) + "-0"));
        EXPECT_FALSE(final_map.contains("t" + std::to_string(t) + "-2"));
        EXPECT_EQ(final_map["t" + std::to_string(t) + "-23"], std::string(64, static_cast<char>('a' + t)));
    }
    auto left = list_folder(file.parent_path());
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->size(), 1u);
}

}  // namespace
}  // namespace veilmark::update_client
