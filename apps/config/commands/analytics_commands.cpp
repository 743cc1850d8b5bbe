// Anonymous usage events from the page: tracking, the consent switch and an
// explicit flush. All three answer null; nothing of the client, the queue
// or the network is reported back.
#include "commands/command_sets.hpp"
#include "veilmark/update_client/analytics_consent.hpp"
#include "veilmark/update_client/analytics_ops.hpp"
#include "veilmark/update_client/analytics_page_events.hpp"
#include "veilmark/update_client/settings_client.hpp"

namespace veilmark::config {

namespace uc = veilmark::update_client;

void install_analytics_commands(Dispatcher& dispatcher, const CommandContext& /*context*/) {
    dispatcher.install("analytics_track", [](const CommandArgs& args) -> Answer {
        const std::string& event = args.text(0);
        if (!uc::is_page_event_name(event)) return json::Value(nullptr);
        if (auto client = uc::analytics_client()) uc::track_page_event(**client, event, args.at(1));
        return json::Value(nullptr);
    });
    dispatcher.install("analytics_set_consent", [](const CommandArgs& args) -> Answer {
        uc::apply_analytics_consent(args.boolean(0));
        return json::Value(nullptr);
    });
    dispatcher.install("analytics_flush", [](const CommandArgs&) -> Answer {
        if (auto client = uc::analytics_client()) (void)uc::relvio_send_event_batch(**client);
        return json::Value(nullptr);
    });
}

}  // namespace veilmark::config
