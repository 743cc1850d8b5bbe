// Key capture's portable parts: the key table, the hook's state machine
// with the payloads the page receives (repeats left out), the forwarder's
// queue, the diagnosis at stop, the key-label map and hotkey_taken's
// decisions before anything is registered.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "commands/capture_diagnostics.hpp"
#include "commands/capture_event_queue.hpp"
#include "commands/capture_hook_state.hpp"
#include "commands/hotkey_probe.hpp"
#include "commands/key_capture_keys.hpp"
#include "commands/key_capture_payload.hpp"
#include "commands/key_labels.hpp"
#include "veilmark/common/hotkey_text.hpp"

namespace veilmark::config {
namespace {

constexpr std::uint16_t kLCtrl = 0xA2, kRCtrl = 0xA3, kLAlt = 0xA4, kLShift = 0xA0, kLWin = 0x5B, kShift = 0x10;
constexpr std::uint16_t kOemClear = 0xFE;  // no label

TEST(KeyCaptureKeys, LabelsOfTheKeyTable) {
    // These samples sit at both ends of each labelled range (digits, letters, F1 to F24, numpad
    // digits), so an off-by-one at a range edge fails here. They also include single named keys
    // and the layout keys from 0xBA to 0xE2.
    const std::vector<std::pair<std::uint16_t, const char*>> labelled = {
        {0x30, "0"},           {0x39, "9"},           {0x41, "A"},          {0x5A, "Z"},         {0x70, "F1"},
        {0x87, "F24"},         {0x60, "Numpad0"},     {0x69, "Numpad9"},    {0x6A, "NumpadMultiply"},
        {0x6C, "NumpadSeparator"}, {0x1B, "Esc"},     {0x20, "Space"},      {0x5D, "Apps"},      {0xB3, "MediaPlayPause"},
        {0xBA, "OEM_1"},       {0xDF, "OEM_8"},       {0xE2, "OEM_102"},    {0x2C, "PrintScreen"},
    };
    for (const auto& [vk, label] : labelled) {
        auto got = key_label(vk);
        ASSERT_TRUE(got) << vk;
        EXPECT_EQ(*got, label);
    }
    // Modifiers get no label, including the generic Ctrl (0x11) and Alt (0x12) codes, because they
    // reach the page as modifier bits. 0x88 is one past F24 (0x87) in the table, and 0xA6 and 0x00
    // lie outside it too.
    for (std::uint16_t vk : {kLCtrl, kRCtrl, kLAlt, kLShift, kLWin, kShift, std::uint16_t{0x11}, std::uint16_t{0x12},
                             kOemClear, std::uint16_t{0x88}, std::uint16_t{0xA6}, std::uint16_t{0x00}})
        EXPECT_FALSE(key_label(vk)) << vk;
}

// Every combination the recorder produces must arm in core: each label
// names its own key to the shared hotkey parser.
TEST(KeyCaptureKeys, EveryLabelParsesBackToItsKey) {
    int labelled = 0;
    // This walks all 256 codes, so a label added to the table is covered by the round trip without
    // keeping a second list in step.
    for (int vk = 0; vk < 256; ++vk) {
        auto label = key_label(static_cast<std::uint16_t>(vk));
        if (!label) continue;
        ++labelled;
        EXPECT_EQ(key_code_of_name(*label), std::optional<std::uint16_t>(vk)) << *label;
    }
    // The expected total is 10 digits, 26 letters, 24 function keys, 10 numpad digits and 48
    // further keys, 118 in all. Adding or dropping a label changes it.
    EXPECT_EQ(labelled, 10 + 26 + 24 + 10 + 48);
}

TEST(KeyCaptureKeys, ModifierBitsAndTheLayoutKeys) {
    // vk_modifier_flag gives the hook's own bit for a key, and mod_flags_of_bits turns those bits
    // into the Alt 0x1, Ctrl 0x2, Shift 0x4, Win 0x8 flags. The left and right variants of a key
    // must land on the same flag.
    EXPECT_EQ(mod_flags_of_bits(vk_modifier_flag(kRCtrl)), 0x2u);
    EXPECT_EQ(mod_flags_of_bits(vk_modifier_flag(0x12)), 0x1u);
    EXPECT_EQ(mod_flags_of_bits(vk_modifier_flag(kShift)), 0x4u);
    EXPECT_EQ(mod_flags_of_bits(vk_modifier_flag(0x5C)), 0x8u);
    // The text always follows the order Ctrl, Alt, Shift, Win, and no modifiers gives the empty
    // string.
    EXPECT_EQ(modifiers_text(0xF), "Ctrl+Alt+Shift+Win");
    EXPECT_EQ(modifiers_text(0), "");
    // A capture started while left Shift and right Win are held.
    auto held = [](std::uint16_t vk) { return vk == kLShift || vk == 0x5C || vk == kShift; };
    EXPECT_EQ(initial_modifier_bits(held), vk_modifier_flag(kLShift) | vk_modifier_flag(0x5C));

    // The first and last entries are pinned, and every entry must have a label, because the page
    // looks these keys up by their label name.
    const auto& keys = layout_label_keys();
    EXPECT_EQ(keys.front(), 0xBA);
    EXPECT_EQ(keys.back(), 0xE2);
    for (std::uint16_t vk : keys) EXPECT_TRUE(key_label(vk)) << vk;
}

// One hook call. A repeated down for the same key stands for keyboard auto-repeat.
struct Press {
    std::uint16_t vk;
    bool down;
};

struct Scenario {
    const char* name;
    std::uint16_t initial_bits;
    std::vector<Press> presses;
    // The whole sequence of payloads is compared, so a payload that is missing, extra or out of
    // order fails the scenario.
    std::vector<std::string> emitted;  // payloads the page receives, as compact JSON
};

// Runs the presses through the hook state and the forwarder, as a capture does.
std::vector<std::string> page_events(std::uint16_t initial_bits, const std::vector<Press>& presses) {
    // The state starts from the bits of modifiers already held. Every press, including repeats,
    // goes into the queue, and the queue is closed before the forwarder runs. The forwarder then
    // drains it on this thread and returns, so no second thread is needed.
    CaptureHookState state(initial_bits);
    CaptureEventQueue queue;
    for (const Press& press : presses) queue.send(state.on_key(press.vk, press.down));
    queue.close();
    std::vector<std::string> out;
    run_capture_forwarder(queue, [&out](const json::Value& payload) { out.push_back(json::write_compact(payload)); });
    return out;
}

// The expected side is built through the same key_capture_payload_json, so the scenarios compare
// content. The exact JSON form is pinned separately in the ExactForm test.
std::string payload(const char* modifiers, std::vector<std::string> keys, bool down, bool unsupported = false) {
    return json::write_compact(key_capture_payload_json({modifiers, std::move(keys), down, unsupported}));
}

TEST(KeyCaptureStateMachine, PayloadsForKeySequences) {
    // In every scenario, a payload equal to the one just before it never reaches the page. This
    // covers auto-repeat downs, the second Ctrl down, and the fifth key's down when four keys are
    // already held. The fifth key's release still arrives because down flips to false.
    const std::vector<Scenario> scenarios = {
        {"Ctrl alone, held with auto-repeat, released", 0,
         {{kLCtrl, true}, {kLCtrl, true}, {kLCtrl, true}, {kLCtrl, false}},
         {payload("Ctrl", {}, true), payload("", {}, false)}},
        {"Ctrl+A pressed and released", 0,
         {{kLCtrl, true}, {0x41, true}, {0x41, true}, {0x41, false}, {kLCtrl, false}},
         {payload("Ctrl", {}, true), payload("Ctrl", {"A"}, true), payload("Ctrl", {}, false),
          payload("", {}, false)}},
        {"five keys: the fifth is not recorded and its release removes nothing", 0,
         {{0x41, true}, {0x42, true}, {0x43, true}, {0x44, true}, {0x45, true}, {0x45, false}},
         {payload("", {"A"}, true), payload("", {"A", "B"}, true), payload("", {"A", "B", "C"}, true),
          payload("", {"A", "B", "C", "D"}, true), payload("", {"A", "B", "C", "D"}, false)}},
        {"left and right Ctrl, left released: still Ctrl", 0,
         {{kLCtrl, true}, {kRCtrl, true}, {kLCtrl, false}, {kRCtrl, false}},
         {payload("Ctrl", {}, true), payload("Ctrl", {}, false), payload("", {}, false)}},
        {"a key without label is unsupported, left out, and takes one of the four places", 0,
         {{kOemClear, true}, {0x41, true}, {0x42, true}, {0x43, true}, {0x44, true}, {kOemClear, false}},
         {payload("", {}, true, true), payload("", {"A"}, true), payload("", {"A", "B"}, true),
          payload("", {"A", "B", "C"}, true), payload("", {"A", "B", "C"}, false)}},
        {"modifiers in fixed order, whatever the press order", 0,
         {{kLWin, true}, {kLShift, true}, {kLAlt, true}, {kLCtrl, true}},
         {payload("Win", {}, true), payload("Shift+Win", {}, true), payload("Alt+Shift+Win", {}, true),
          payload("Ctrl+Alt+Shift+Win", {}, true)}},
        {"Shift held when the capture starts", vk_modifier_flag(kLShift),
         {{0x31, true}, {0x31, false}},
         {payload("Shift", {"1"}, true), payload("Shift", {}, false)}},
        {"a release that changes nothing visible after the same release", 0,
         {{0x41, true}, {0x41, false}, {0x42, false}},
         {payload("", {"A"}, true), payload("", {}, false)}},
        {"Win+Esc", 0,
         {{kLWin, true}, {0x1B, true}, {0x1B, false}, {kLWin, false}},
         {payload("Win", {}, true), payload("Win", {"Esc"}, true), payload("Win", {}, false), payload("", {}, false)}},
    };
    for (const Scenario& scenario : scenarios) {
        // SCOPED_TRACE puts the scenario's name on any failure inside the loop.
        SCOPED_TRACE(scenario.name);
        EXPECT_EQ(page_events(scenario.initial_bits, scenario.presses), scenario.emitted);
    }
}

TEST(KeyCaptureStateMachine, EventCarriesTheHeldKeysInPressOrder) {
    // A default-constructed state starts with no modifier held.
    CaptureHookState state;
    state.on_key(0x5A, true);
    state.on_key(0x41, true);
    // The Alt press reports the ordinary keys held in the order they went down. The modifier
    // itself goes into the modifiers field and vk, not into keys.
    CaptureKeyEvent event = state.on_key(kLAlt, true);
    ASSERT_EQ(event.key_count, 2);
    EXPECT_EQ(event.keys[0], 0x5A);
    EXPECT_EQ(event.keys[1], 0x41);
    EXPECT_EQ(event.modifiers, 0x1u);
    EXPECT_EQ(event.vk, kLAlt);
    EXPECT_TRUE(event.down);
    // Releasing Z, the first key pressed, shifts A to slot 0 and resets slot 1 to 0, so slots past
    // key_count read as zero.
    event = state.on_key(0x5A, false);
    ASSERT_EQ(event.key_count, 1);
    EXPECT_EQ(event.keys[0], 0x41);
    EXPECT_EQ(event.keys[1], 0);
}

// The field order modifiers, keys, down, unsupported is fixed, and no keys is written as an empty
// array, not omitted.
TEST(KeyCapturePayloadJson, ExactForm) {
    EXPECT_EQ(payload("Ctrl+Shift", {"A", "OEM_1"}, true),
              R"({"modifiers":"Ctrl+Shift","keys":["A","OEM_1"],"down":true,"unsupported":false})");
    EXPECT_EQ(payload("", {}, false), R"({"modifiers":"","keys":[],"down":false,"unsupported":false})");
}

TEST(CaptureEventQueue, DeliversWhatWasQueuedBeforeCloseAndNothingAfter) {
    CaptureEventQueue queue;
    CaptureHookState state;
    std::vector<std::string> got;
    // On its own thread the forwarder has to wait for events until close.
    std::thread forwarder([&] {
        run_capture_forwarder(queue, [&](const json::Value& payload) { got.push_back(json::write_compact(payload)); });
    });
    queue.send(state.on_key(0x41, true));
    queue.send(state.on_key(0x41, false));
    queue.close();
    queue.send(state.on_key(0x42, true));
    forwarder.join();
    EXPECT_EQ(got, (std::vector<std::string>{payload("", {"A"}, true), payload("", {}, false)}));
}

TEST(CaptureDiagnosis, ByHookCounts) {
    // The arguments are the hook calls, the calls passed through because the program was not in
    // the foreground, and the foreground PID. No calls at all gives a Warn, and only its fixed
    // opening is checked.
    CaptureDiagnosis none = capture_diagnosis(0, 0, 42);
    EXPECT_EQ(none.level, LogLevel::Warn);
    EXPECT_TRUE(none.text.starts_with("本次录制期间键盘钩子一次都没被调用")) << none.text;

    // When every call was passed through it is still a Warn, and the text carries both the count
    // and the foreground PID.
    CaptureDiagnosis all_passed = capture_diagnosis(6, 6, 4242);
    EXPECT_EQ(all_passed.level, LogLevel::Warn);
    EXPECT_EQ(all_passed.text,
              "本次录制期间键盘钩子收到 6 次按键，但每次都判定本程序不在前台，按键全部放行；录制因此收不到任何按键（前台窗口 "
              "PID=4242）");

    // When only some calls were passed through it drops to Debug, and the PID is left out.
    CaptureDiagnosis some = capture_diagnosis(7, 2, 1);
    EXPECT_EQ(some.level, LogLevel::Debug);
    EXPECT_EQ(some.text, "本次录制期间键盘钩子收到 7 次按键，其中 2 次因本程序不在前台而放行");
}

// Records what a check asked of the system.
class FakeProbe final : public HotkeyProbe {
public:
    explicit FakeProbe(Outcome outcome) : outcome_(outcome) {}
    Outcome try_register(const HotkeyProbeTarget& target) override {
        registered.push_back(target);
        return outcome_;
    }
    void release() override { ++released; }

    std::vector<HotkeyProbeTarget> registered;
    int released = 0;

private:
    Outcome outcome_;
};

TEST(HotkeyTaken, CombinationsThatAreNeverProbed) {
    // None of these reaches the probe: blank text, modifiers only, two main keys, an unknown name,
    // an empty part, and five parts.
    for (const char* combo : {"", "   ", "Ctrl+Alt", "Shift", "Ctrl+A+B", "Ctrl+Foo", "Ctrl++", "A+B+C+D+E"}) {
        SCOPED_TRACE(combo);
        FakeProbe probe(HotkeyProbe::Outcome::Taken);
        EXPECT_FALSE(hotkey_taken(combo, probe));
        EXPECT_TRUE(probe.registered.empty());
    }
}

TEST(HotkeyTaken, OneMainKeyIsProbedAndReleased) {
    FakeProbe free_probe(HotkeyProbe::Outcome::Registered);
    // Spaces around names and plus signs are ignored, and F9 becomes 0x78 with Ctrl|Alt.
    // Registered means the combination is free, so it is released once and the answer is false.
    EXPECT_FALSE(hotkey_taken("  Ctrl + Alt + F9 ", free_probe));
    ASSERT_EQ(free_probe.registered.size(), 1u);
    EXPECT_EQ(free_probe.registered[0], (HotkeyProbeTarget{hotkey_mod::control | hotkey_mod::alt, 0x78}));
    EXPECT_EQ(free_probe.released, 1);

    FakeProbe taken_probe(HotkeyProbe::Outcome::Taken);
    // Taken answers true with no release, since this check holds no registration.
    EXPECT_TRUE(hotkey_taken("Win+OEM_1", taken_probe));
    EXPECT_EQ(taken_probe.registered.at(0), (HotkeyProbeTarget{hotkey_mod::win, 0xBA}));
    EXPECT_EQ(taken_probe.released, 0);

    FakeProbe failing_probe(HotkeyProbe::Outcome::Failed);
    // Failed counts as not taken. A key with no modifier is still probed, with flags 0.
    EXPECT_FALSE(hotkey_taken("Q", failing_probe));
    EXPECT_EQ(failing_probe.registered.at(0), (HotkeyProbeTarget{0, 0x51}));
    EXPECT_EQ(failing_probe.released, 0);
}

TEST(KeyLabels, LeavesOutKeysWithoutALabelOrWithTheirOwnName) {
    std::vector<std::uint16_t> asked;
    // Only non-empty labels that differ from the key's own name survive, and the output maps key
    // name to label.
    json::Value labels = key_labels([&asked](std::uint16_t vk) -> std::optional<std::string> {
        asked.push_back(vk);
        switch (vk) {
            case 0xBA: return std::string("Ö");
            case 0xBB: return std::string("OEM_PLUS");  // equals the name
            case 0xBC: return std::string();            // empty
            case 0x60: return std::string("Num 0");
            default: return std::nullopt;
        }
    });
    EXPECT_EQ(json::write_compact(labels), R"({"OEM_1":"Ö","Numpad0":"Num 0"})");
    // Every one of the 29 keys is asked, including those left out of the result.
    EXPECT_EQ(asked.size(), 29u);
}

}  // namespace
}  // namespace veilmark::config
