/*
 * Checks two rules of the pipe server's access check. client_may_run_privileged grants privileged
 * commands to any client of a non-elevated core or to an elevated client; when core is elevated it
 * grants only the settings program lying directly in core's folder.
 * command_needs_privileged_client names which commands need such a client. Unknown facts count
 * against the client.
 */
#include <gtest/gtest.h>

#include "veilmark/core/ipc/client_check.hpp"

namespace veilmark {
namespace {

TEST(ClientCheck, OnlyTheSettingsProgramBesideCoreBorrowsAnElevatedCoresRights) {
    const std::string folder = "C:\\Program Files\\Veilmark";
    struct Case {
        const char* name;
        bool server_elevated;
        std::optional<bool> client_elevated;
        std::optional<std::string> client_image;
        bool privileged;
    };
    const Case cases[] = {
        {"any client of a non-elevated core", false, false, "C:\\Users\\u\\evil.exe", true},
        {"unknown client of a non-elevated core", false, std::nullopt, std::nullopt, true},
        {"elevated client", true, true, "C:\\Users\\u\\tool.exe", true},
        {"settings program beside core", true, false, folder + "\\veilmark-config.exe", true},
        {"old settings program name", true, false, folder + "\\config.exe", true},
        {"letter case and separators differ", true, false, "c:/program files/VEILMARK/Config.EXE", true},
        {"long path prefix", true, false, "\\\\?\\" + folder + "\\veilmark-config.exe", true},
        {"settings program elsewhere", true, false, "C:\\Users\\u\\Downloads\\veilmark-config.exe", false},
        {"settings program in a subfolder", true, false, folder + "\\sub\\config.exe", false},
        {"settings program in a sibling with a longer name", true, false, folder + "2\\config.exe", false},
        {"other program beside core", true, false, folder + "\\Veilmark.exe", false},
        {"name with a suffix", true, false, folder + "\\config.exe.bak", false},
        {"image unknown", true, false, std::nullopt, false},
        {"elevation unknown", true, std::nullopt, "C:\\Users\\u\\tool.exe", false},
    };
    for (const Case& c : cases) {
        PipeClientFacts facts;
        facts.server_elevated = c.server_elevated;
        facts.client_elevated = c.client_elevated;
        facts.client_image = c.client_image;
        // The trailing separator marks the folder's end, which is what turns away the "Veilmark2"
        // sibling.
        facts.server_folder = folder + "\\";
        EXPECT_EQ(client_may_run_privileged(facts), c.privileged) << c.name;
    }
}

// Only the SetAutostart form with both flags true needs a privileged client, as do releasing and
// adopting windows; the plain commands in the loop need none.
TEST(ClientCheck, NamesTheCommandsThatNeedAPrivilegedClient) {
    EXPECT_TRUE(command_needs_privileged_client(Command::SetAutostart{true, true}));
    EXPECT_FALSE(command_needs_privileged_client(Command::SetAutostart{false, true})) << "removal only";
    EXPECT_FALSE(command_needs_privileged_client(Command::SetAutostart{true, false}));
    EXPECT_TRUE(command_needs_privileged_client(Command::ReleaseWindows{}));
    EXPECT_TRUE(command_needs_privileged_client(Command::AdoptWindows{{1}}));
    for (const Command& command : {Command(Command::Show{}), Command(Command::Hide{}), Command(Command::Quit{}),
                                   Command(Command::SetHotkeys{false}), Command(Command::GetStatus{})}) {
        EXPECT_FALSE(command_needs_privileged_client(command)) << command.serialize();
    }
}

}  // namespace
}  // namespace veilmark
