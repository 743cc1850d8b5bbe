// The messages of the named pipe between the settings program (or a second
// start of core) and the running core: a request `Command`, tagged by "cmd",
// and a reply `Response`, tagged by "type". Each travels as one line of
// compact JSON followed by a line feed; the line feed is the sender's job.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "veilmark/common/json.hpp"

namespace veilmark {

// A message of the pipe: one of the alternatives of Kinds::Variant, named on
// the wire by Kinds::wire_names() at the alternative's index. Kinds holds the
// alternatives (Command::Hide is CommandKinds::Hide) and their names.
template <typename Kinds>
class PipeMessage : public Kinds {
public:
    using Variant = typename Kinds::Variant;

    PipeMessage() = default;
    template <typename V>
        requires(!std::same_as<std::remove_cvref_t<V>, PipeMessage> && std::constructible_from<Variant, V &&>)
    PipeMessage(V&& value) : value_(std::forward<V>(value)) {}

    [[nodiscard]] const Variant& value() const { return value_; }
    template <typename V>
    [[nodiscard]] bool is() const {
        return std::holds_alternative<V>(value_);
    }
    template <typename V>
    [[nodiscard]] const V* get_if() const {
        return std::get_if<V>(&value_);
    }
    [[nodiscard]] std::string_view wire_name() const { return Kinds::wire_names()[value_.index()]; }

    // The compact one-line JSON form, tag first, without the line feed.
    [[nodiscard]] std::string serialize() const;
    // Reads the text of one line (without its line ending). The error's
    // text() is what the pipe reports, e.g. "missing field `enabled`" or
    // "unknown variant `x`, expected one of ... at line 1 column 12".
    static std::expected<PipeMessage, json::Error> deserialize(std::string_view text);

    friend bool operator==(const PipeMessage& a, const PipeMessage& b) { return a.value_ == b.value_; }

private:
    Variant value_;
};

// The requests, tagged by "cmd".
struct CommandKinds {
    struct ReloadConfig {
        friend bool operator==(const ReloadConfig&, const ReloadConfig&) = default;
    };
    struct GetState {
        friend bool operator==(const GetState&, const GetState&) = default;
    };
    struct GetElevation {
        friend bool operator==(const GetElevation&, const GetElevation&) = default;
    };
    struct GetStatus {
        friend bool operator==(const GetStatus&, const GetStatus&) = default;
    };
    struct Hide {
        friend bool operator==(const Hide&, const Hide&) = default;
    };
    struct Show {
        friend bool operator==(const Show&, const Show&) = default;
    };
    struct Toggle {
        friend bool operator==(const Toggle&, const Toggle&) = default;
    };
    struct SetAutostart {
        bool enabled = false;
        bool admin = false;
        friend bool operator==(const SetAutostart&, const SetAutostart&) = default;
    };
    struct SetHotkeys {
        bool enabled = false;
        friend bool operator==(const SetHotkeys&, const SetHotkeys&) = default;
    };
    // Window handles as signed 64-bit values, in the order given.
    struct ReleaseWindows {
        std::vector<std::int64_t> hwnds;
        friend bool operator==(const ReleaseWindows&, const ReleaseWindows&) = default;
    };
    struct AdoptWindows {
        std::vector<std::int64_t> hwnds;
        friend bool operator==(const AdoptWindows&, const AdoptWindows&) = default;
    };
    struct OpenSettings {
        friend bool operator==(const OpenSettings&, const OpenSettings&) = default;
    };
    struct ResetPowerStats {
        friend bool operator==(const ResetPowerStats&, const ResetPowerStats&) = default;
    };
    struct Quit {
        friend bool operator==(const Quit&, const Quit&) = default;
    };

    // In wire order: the index of an alternative is its place in wire_names().
    using Variant = std::variant<ReloadConfig, GetState, GetElevation, GetStatus, Hide, Show, Toggle, SetAutostart,
                                 SetHotkeys, ReleaseWindows, AdoptWindows, OpenSettings, ResetPowerStats, Quit>;

    // "reload_config", "get_state", ... "quit".
    static const std::array<std::string_view, 14>& wire_names();
};

using Command = PipeMessage<CommandKinds>;

// The replies, tagged by "type".
struct ResponseKinds {
    struct Ok {
        friend bool operator==(const Ok&, const Ok&) = default;
    };
    struct State {
        bool hidden = false;
        friend bool operator==(const State&, const State&) = default;
    };
    struct Elevated {
        bool elevated = false;
        friend bool operator==(const Elevated&, const Elevated&) = default;
    };
    struct Status {
        bool hidden = false;
        bool elevated = false;
        bool monitoring = false;
        bool auto_hide_enabled = false;
        friend bool operator==(const Status&, const Status&) = default;
    };
    struct Error {
        std::string message;
        friend bool operator==(const Error&, const Error&) = default;
    };

    using Variant = std::variant<Ok, State, Elevated, Status, Error>;

    // "ok", "state", "elevated", "status", "error".
    static const std::array<std::string_view, 5>& wire_names();

    // An `error` reply with this message.
    static PipeMessage<ResponseKinds> error(std::string message);
};

using Response = PipeMessage<ResponseKinds>;

inline Response ResponseKinds::error(std::string message) { return Response(Error{std::move(message)}); }

template <>
std::string Command::serialize() const;
template <>
std::expected<Command, json::Error> Command::deserialize(std::string_view text);
template <>
std::string Response::serialize() const;
template <>
std::expected<Response, json::Error> Response::deserialize(std::string_view text);

}  // namespace veilmark
