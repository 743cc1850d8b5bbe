/*
 * Builds the JSON object of program facts sent with uploads: the program version plus the given OS
 * text.
 */
#include "veilmark/update_client/program_facts.hpp"

#include "veilmark/update_client/client_options.hpp"

namespace veilmark::update_client {

json::Value program_facts(std::string os) {
    json::Value facts = json::make_object();
    facts.add("app_version", kProgramVersion);
    facts.add("os", std::move(os));
    return facts;
}

}  // namespace veilmark::update_client
