/*
 * Builds a generic two-line toast XML document, escaping the five XML special characters in title
 * and body so that text like "a<b & c" shows as plain text.
 */
#include "veilmark/core/toast/toast_xml.hpp"

namespace veilmark {

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

std::string toast_xml(std::string_view title, std::string_view body) {
    return "<toast><visual><binding template=\"ToastGeneric\"><text>" + xml_escape(title) + "</text><text>" +
           xml_escape(body) + "</text></binding></visual></toast>";
}

}  // namespace veilmark
