// The update service's commands: project links, update check,
// announcements, feedback and log upload. They run as tasks and may block
// on the network; every failure reaches the page as one text.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_sets.hpp"
#include "veilmark/common/data_folder.hpp"
#include "veilmark/common/json_decode.hpp"
#include "veilmark/core/texts/texts.hpp"
#include "veilmark/update_client/announcements.hpp"
#include "veilmark/update_client/feedback.hpp"
#include "veilmark/update_client/locale.hpp"
#include "veilmark/update_client/log_upload.hpp"
#include "veilmark/update_client/os_version.hpp"
#include "veilmark/update_client/project_links.hpp"
#include "veilmark/update_client/settings_client.hpp"
#include "veilmark/update_client/update_check.hpp"

namespace veilmark::config {

namespace {

namespace uc = veilmark::update_client;

// Every Relvio error reaches the page only as its text from relvio_error_text.
std::unexpected<std::string> failed(const uc::RelvioError& error) {
    return std::unexpected(uc::relvio_error_text(error));
}

// The locale the page asked for (none when absent or null), as sent.
std::string locale_of(const CommandArgs& args, std::size_t index) {
    const std::optional<json::Value>& given = args.at(index);
    std::optional<std::string_view> asked;
    // asked stays empty when no value was given; pick_locale receives it together with the current
    // interface language.
    if (given) asked = given->as_string();
    return uc::pick_locale(asked, current_language());
}

std::optional<std::uint8_t> rating_of(const CommandArgs& args, std::size_t index) {
    const std::optional<json::Value>& given = args.at(index);
    if (!given) return std::nullopt;
    // The dispatcher has checked the range already.
    return json::read_u8(*given).value_or(0);
}

std::string feedback_refusal_text(uc::FeedbackRefusal refusal) {
    switch (refusal) {
        case uc::FeedbackRefusal::EmptyContent: return std::string(i18n_text(text_id::feedback_empty));
        case uc::FeedbackRefusal::ContactMissing: return std::string(i18n_text(text_id::issue_needs_account));
    }
    // A value outside the two cases gives an empty text.
    return {};
}

}  // namespace

void install_service_commands(Dispatcher& dispatcher, const CommandContext& /*context*/) {
    // The same client source is copied into every command below.
    const uc::ClientSource client = [] { return uc::analytics_client(); };

    dispatcher.install("relvio_project_links", [client](const CommandArgs& args) -> Answer {
        const std::string locale = locale_of(args, 0);
        // Passes the in-memory copy, the cache file under the data folder, the current Unix time
        // in seconds and the client source.
        const uc::ProjectLinksSources sources{
            uc::project_links_memory(),
            data_dir_path() / uc::kProjectLinksCacheName,
            uc::unix_seconds(std::chrono::system_clock::now()),
            client,
        };
        auto links = uc::relvio_project_links(locale, sources);
        if (!links) return failed(links.error());
        return uc::project_links_to_json(*links);
    });

    dispatcher.install("relvio_check_update", [client](const CommandArgs& args) -> Answer {
        // Argument 0 is a flag and argument 1 the locale.
        auto result = uc::relvio_check_update(client, args.boolean(0), locale_of(args, 1));
        if (!result) return failed(result.error());
        return uc::check_update_to_json(*result);
    });

    dispatcher.install("relvio_announcements", [client](const CommandArgs& args) -> Answer {
        // Argument 0 must be present; a value that read_u32 cannot read gives a limit of 0.
        const std::uint32_t limit = json::read_u32(*args.at(0)).value_or(0);
        auto list = uc::relvio_announcements(client, limit, locale_of(args, 1));
        if (!list) return failed(list.error());
        return uc::announcements_to_json(*list);
    });

    dispatcher.install("relvio_feedback_options", [client](const CommandArgs& /*args*/) -> Answer {
        auto options = uc::relvio_feedback_options(client);
        if (!options) return failed(options.error());
        return uc::feedback_options_to_json(*options);
    });

    dispatcher.install("relvio_submit_feedback", [client](const CommandArgs& args) -> Answer {
        // The form is built from arguments 0 to 3 in order: a text, an optional rating, a text and
        // a flag.
        const uc::FeedbackForm form{args.text(0), rating_of(args, 1), args.text(2), args.boolean(3)};
        // The OS version is passed as a function rather than as text.
        auto input = uc::feedback_input(form, [] { return uc::os_version_text(); });
        // A refused form stops here, before any request, with the localized empty-content or
        // needs-account text.
        if (!input) return std::unexpected(feedback_refusal_text(input.error()));
        auto sent = uc::relvio_submit_feedback(client, *input);
        if (!sent) return failed(sent.error());
        return json::Value(nullptr);
    });

    dispatcher.install("relvio_upload_log", [client](const CommandArgs& args) -> Answer {
        // Here the OS version text is read before the input is built.
        const uc::UploadLogInput input = uc::upload_log_input(args.text(0), uc::os_version_text());
        auto sent = uc::relvio_upload_log(client, input);
        if (!sent) return failed(sent.error());
        return json::Value(nullptr);
    });
}

}  // namespace veilmark::config
