// The scheduled task's definition, in the form the task scheduler reads.
#include <string>

#include "veilmark/common/utf8.hpp"
#include "veilmark/core/shell/autostart.hpp"
#include "veilmark/core/toast/toast_xml.hpp"

namespace veilmark {

std::string task_user(std::string_view user_name, std::optional<std::string_view> user_domain) {
    if (user_domain && !user_domain->empty()) return std::string(*user_domain) + "\\" + std::string(user_name);
    return std::string(user_name);
}

// The task XML is built as UTF-8 text even though its declaration names UTF-16;
// task_definition_bytes re-encodes it to match. The user and the executable path go through
// xml_escape so characters such as & or < cannot break the markup. The same escaped user is used
// for the logon trigger and the principal, so the task starts at that user's logon and runs as
// that user.
std::string task_definition_text(std::string_view user, std::string_view executable_path, bool admin) {
    const std::string escaped_user = xml_escape(user);
    std::string xml;
    xml += "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";
    xml += "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n";
    xml += "  <RegistrationInfo>\n";
    xml += "    <Description>Veilmark 开机自启（崩溃后自动重启）</Description>\n";
    xml += "  </RegistrationInfo>\n";
    xml += "  <Triggers>\n";
    xml += "    <LogonTrigger>\n";
    xml += "      <Enabled>true</Enabled>\n";
    xml += "      <UserId>" + escaped_user + "</UserId>\n";
    xml += "    </LogonTrigger>\n";
    xml += "  </Triggers>\n";
    xml += "  <Principals>\n";
    xml += "    <Principal id=\"Author\">\n";
    xml += "      <UserId>" + escaped_user + "</UserId>\n";
    xml += "      <LogonType>InteractiveToken</LogonType>\n";
    // admin selects the highest available run level; otherwise the task runs with least privilege.
    xml += std::string("      <RunLevel>") + (admin ? "HighestAvailable" : "LeastPrivilege") + "</RunLevel>\n";
    xml += "    </Principal>\n";
    xml += "  </Principals>\n";
    xml += "  <Settings>\n";
    // IgnoreNew: a start while an instance is still running is dropped, not run a second time.
    xml += "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n";
    xml += "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n";
    xml += "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n";
    xml += "    <AllowHardTerminate>true</AllowHardTerminate>\n";
    xml += "    <StartWhenAvailable>true</StartWhenAvailable>\n";
    // PT0S removes the time limit, so the scheduler never ends the program for running too long.
    xml += "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n";
    // After a failure the scheduler restarts the program up to three times, one minute apart.
    xml += "    <RestartOnFailure>\n";
    xml += "      <Interval>PT1M</Interval>\n";
    xml += "      <Count>3</Count>\n";
    xml += "    </RestartOnFailure>\n";
    xml += "  </Settings>\n";
    xml += "  <Actions Context=\"Author\">\n";
    xml += "    <Exec>\n";
    xml += "      <Command>" + xml_escape(executable_path) + "</Command>\n";
    xml += "    </Exec>\n";
    xml += "  </Actions>\n";
    xml += "</Task>\n";
    return xml;
}

// The result is a little-endian UTF-16 byte-order mark followed by each UTF-16 unit, low byte
// first, matching the encoding the XML declaration names. Its size is 2 plus 2 per unit; for
// example, the unit 0x0041 becomes the bytes 0x41, 0x00.
std::string task_definition_bytes(std::string_view user, std::string_view executable_path, bool admin) {
    const std::u16string units = utf8_to_utf16(task_definition_text(user, executable_path, admin));
    std::string bytes;
    bytes.reserve(2 + units.size() * 2);
    bytes += "\xFF\xFE";
    for (const char16_t unit : units) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

}  // namespace veilmark
