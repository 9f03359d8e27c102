#include "discovery/admission_pipeline.h"

#include <sstream>

#include "discovery/admission.h"
#include "discovery/fetch_rule.h"

namespace quorvel {

AdmissionPipeline::AdmissionPipeline(AdmissionContext ctx)
    : _ctx(ctx), _workers(ADMISSION_WORKERS), _fetcher(_ctx.fetcher) {}

AdmissionPipeline::~AdmissionPipeline() {
    stop();
}

void AdmissionPipeline::admit(const SSDPRecord& data_dict, const net::Sender& addr,
                              const std::string& adapter) {
    std::shared_ptr<const std::vector<net::LocalAddress>> own;
    {
        std::lock_guard lock(_own_lock);
        own = _own;
    }
    if (const std::optional<std::string> refusal =
            description_fetch_refusal(data_dict.get("location"), addr.address, adapter, *own)) {
        // Listed at once as a device whose description could not be read.
        _workers.add_task([this, data_dict, addr, adapter, why = *refusal] {
            std::ostringstream line;
            report_unread_description(data_dict.get("location"), why, line);
            write_out(line.view());
            add_new_item(data_dict, addr, adapter, std::nullopt, *_ctx.registry, *_ctx.report,
                         *_ctx.destroy_flag);
        });
        return;
    }
    net::FetchRequest request;
    request.url = data_dict.get("location");
    if (const auto target = net::url_target(request.url);
        target && is_link_local_host(target->host))
        request.zone = fetch_zone(addr.address, adapter);
    request.limits = _ctx.limits;
    request.group = _search.load();
    _fetcher.fetch(std::move(request), [this, data_dict, addr, adapter](net::Fetched fetched) {
        // Runs on the fetcher's thread: the parse goes to a worker.
        _workers.add_task([this, data_dict, addr, adapter, fetched = std::move(fetched)]() mutable {
            finish(data_dict, addr, adapter, std::move(fetched));
        });
    });
}

void AdmissionPipeline::write_out(std::string_view text) {
    if (text.empty()) return;
    std::lock_guard lock(_out_lock);
    *_ctx.out << text << std::flush;
}

void AdmissionPipeline::finish(const SSDPRecord& data_dict, const net::Sender& addr,
                               const std::string& adapter, net::Fetched fetched) {
    if (_ctx.destroy_flag->is_set()) return;
    std::ostringstream line;
    std::optional<net::FlatXml> description =
        parse_upnp_xml(data_dict.get("location"), fetched.response, line);
    write_out(line.view());
    // The body's memory goes back to the fetcher before the row is made.
    fetched = net::Fetched{};
    add_new_item(data_dict, addr, adapter, std::move(description), *_ctx.registry, *_ctx.report,
                 *_ctx.destroy_flag);
}

void AdmissionPipeline::begin_search(std::vector<net::LocalAddress> own) {
    auto addresses = std::make_shared<const std::vector<net::LocalAddress>>(std::move(own));
    {
        std::lock_guard lock(_own_lock);
        _own = std::move(addresses);
    }
    ++_search;
}

void AdmissionPipeline::finish_by(Clock::time_point deadline) {
    _fetcher.cancel_group_at(_search.load(), deadline, ADMISSION_TIME_UP_TEXT);
}

bool AdmissionPipeline::busy() const {
    // A fetch counts until its callback has handed the rest to a worker, so
    // there is no moment between the two.
    return _fetcher.pending() > 0 || _workers.busy();
}

void AdmissionPipeline::stop() {
    _workers.stop();
    // Listening threads may still hand over an answer until they see the
    // program closing: its fetch must not start either.
    _fetcher.close("the program is closing");
}

}  // namespace quorvel
