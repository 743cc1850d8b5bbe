// The one error type of the update-service client and the texts the
// settings program shows for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "veilmark/common/json.hpp"

namespace veilmark::update_client {

struct RelvioError {
    enum class Kind {
        Http,
        Request,
        Decode,
        Encode,
        InvalidBaseUrl,
        InvalidUserAgent,
        MissingToken,
        MissingProjectKey,
        ContactRequired,
        NoDistinctId,
    };

    Kind kind = Kind::Request;
    std::uint16_t status = 0;           // Http
    // Http: the message; Request/Decode/Encode: the inner description;
    // InvalidBaseUrl/InvalidUserAgent: the rejected text. Every kind but Http
    // keeps its text without the user information of any address in it.
    std::string detail;
    std::optional<json::Value> body;    // Http: the reply body when it was JSON

    static RelvioError http(std::uint16_t status, std::string message, std::optional<json::Value> body);
    static RelvioError request(std::string description);
    static RelvioError decode(std::string description);
    static RelvioError of(Kind kind, std::string detail = {});

    friend bool operator==(const RelvioError&, const RelvioError&) = default;
};

// The text handed to the page for this error.
std::string relvio_error_text(const RelvioError& error);

// The message of an error reply's body: its "message" string, or the
// elements of a non-empty "message" array joined with "; "; none otherwise.
std::optional<std::string> relvio_error_message(const json::Value* body);

}  // namespace veilmark::update_client
