#include "discovery/admission_pipeline.h"

#include <algorithm>
#include <sstream>

#include "discovery/admission.h"
#include "discovery/fetch_rule.h"

namespace quorvel {
namespace {

// Ends the count of one admission of a search when its worker is through.
class SearchCount {
  public:
    explicit SearchCount(std::atomic<std::size_t>* count) : _count(count) {}
    SearchCount(const SearchCount&) = delete;
    SearchCount& operator=(const SearchCount&) = delete;
    ~SearchCount() {
        if (_count) --*_count;
    }

  private:
    std::atomic<std::size_t>* _count;
};

// How well an address shows a device, as the device list ranks it: IPv4
// best, then a routable IPv6 address, then a link-local one.
int address_rank(const std::string& address) {
    if (address.find(':') == std::string::npos) return 0;
    return is_link_local_host(address) ? 2 : 1;
}

}  // namespace

AdmissionPipeline::AdmissionPipeline(AdmissionContext ctx)
    : _ctx(ctx), _workers(ADMISSION_WORKERS), _fetcher(_ctx.fetcher) {
    _hold_thread = std::thread([this] { run_holds(); });
}

AdmissionPipeline::~AdmissionPipeline() {
    stop();
    _hold_thread.join();
}

void AdmissionPipeline::admit(const SSDPRecord& data_dict, const net::Sender& addr,
                              const std::string& adapter, const std::optional<Heard>& heard,
                              bool of_search, const std::string& typed_host) {
    if (of_search && heard && typed_host.empty() && claimed(data_dict, addr, adapter, *heard))
        return;
    fetch(data_dict, addr, adapter, heard, of_search, typed_host);
}

bool AdmissionPipeline::claimed(const SSDPRecord& data_dict, const net::Sender& addr,
                                const std::string& adapter, const Heard& heard) {
    // Only a UUID tells that two addresses are one device.
    if (!heard.identity.starts_with("uuid:")) return false;
    const int rank = address_rank(addr.address);
    std::unique_lock lock(_claims_lock);
    if (_stopping) return true;
    auto [at, fresh] = _claims.try_emplace(heard.identity);
    Claim& claim = at->second;
    if (fresh) {
        claim.rank = rank;
        if (rank == 0) return false;
        // First heard on IPv6: its IPv4 answer may be on its way.
        claim.held = Claim::Waiting{data_dict, addr, adapter, heard};
        ++_of_searches;
        ++_held;
        _holds.push_back({Clock::now() + IPV6_ANSWER_HOLD, heard.identity});
        _holds_changed.notify_all();
        return true;
    }
    if (claim.held) {
        if (rank < claim.rank) {
            // A better address: read when the hold ends (IPv6), or now
            // (IPv4); the held one joins its row.
            claim.waiting.push_back(std::move(*claim.held));
            claim.rank = rank;
            if (rank > 0) {
                claim.held = Claim::Waiting{data_dict, addr, adapter, heard};
                return true;
            }
            claim.held.reset();
            --_held;
            --_of_searches;
            return false;
        }
        claim.waiting.push_back({data_dict, addr, adapter, heard});
        return true;
    }
    // A multi-homed IPv4 device has a row per address; an address that shows
    // the device better is read, so that the row ends up shown by it.
    if (rank == 0 || rank < claim.rank) {
        claim.rank = std::min(claim.rank, rank);
        return false;
    }
    if (!claim.done) {
        claim.waiting.push_back({data_dict, addr, adapter, heard});
        return true;
    }
    lock.unlock();
    add_address(data_dict, addr, adapter, heard);
    return true;
}

void AdmissionPipeline::claim_done(const std::string& identity) {
    std::vector<Claim::Waiting> waiting;
    {
        std::lock_guard lock(_claims_lock);
        const auto at = _claims.find(identity);
        if (at == _claims.end()) return;  // a later search began meanwhile
        at->second.done = true;
        waiting.swap(at->second.waiting);
    }
    for (const Claim::Waiting& w : waiting) add_address(w.record, w.addr, w.adapter, w.heard);
}

void AdmissionPipeline::release_held(const std::string& identity) {
    std::optional<Claim::Waiting> held;
    {
        std::lock_guard lock(_claims_lock);
        const auto at = _claims.find(identity);
        if (at == _claims.end() || !at->second.held) return;
        held = std::move(at->second.held);
        at->second.held.reset();
    }
    // Counted by its fetch from here on; the hold's count ends after that,
    // so that the search is never idle in between.
    fetch(held->record, held->addr, held->adapter, held->heard, true, {});
    --_held;
    --_of_searches;
}

void AdmissionPipeline::release_all_held() {
    std::vector<std::string> identities;
    {
        std::lock_guard lock(_claims_lock);
        for (const Hold& hold : _holds) identities.push_back(hold.identity);
        _holds.clear();
    }
    for (const std::string& identity : identities) release_held(identity);
}

void AdmissionPipeline::run_holds() {
    std::unique_lock lock(_claims_lock);
    while (!_stopping) {
        if (_holds.empty()) {
            _holds_changed.wait(lock);
            continue;
        }
        if (Clock::now() < _holds.front().due) {
            _holds_changed.wait_until(lock, _holds.front().due);
            continue;
        }
        const std::string identity = std::move(_holds.front().identity);
        _holds.pop_front();
        lock.unlock();
        release_held(identity);
        lock.lock();
    }
}

void AdmissionPipeline::add_address(const SSDPRecord& data_dict, const net::Sender& addr,
                                    const std::string& adapter, const Heard& heard) {
    if (_ctx.destroy_flag->is_set()) return;
    // No row to take it (the first report's was refused): read it after all.
    if (!_ctx.registry->add_address(heard, addr.address))
        fetch(data_dict, addr, adapter, heard, true, {});
}

void AdmissionPipeline::fetch(const SSDPRecord& data_dict, const net::Sender& addr,
                              const std::string& adapter, const std::optional<Heard>& heard,
                              bool of_search, const std::string& typed_host) {
    // A search's admission counts from here until its worker is through:
    // announcements between searches keep no search busy.
    if (of_search) ++_of_searches;
    std::shared_ptr<const std::vector<net::LocalAddress>> own;
    {
        std::lock_guard lock(_own_lock);
        own = _own;
    }
    // A URL the operator typed: the typed host stands where an answer's
    // sender would, and nothing else is let through.
    const std::string& sender = typed_host.empty() ? addr.address : typed_host;
    if (const std::optional<std::string> refusal =
            description_fetch_refusal(data_dict.get("location"), sender, adapter, *own)) {
        // Listed at once as a device whose description could not be read.
        _workers.add_task([this, data_dict, addr, adapter, heard, of_search, why = *refusal] {
            const SearchCount counted(of_search ? &_of_searches : nullptr);
            std::ostringstream line;
            report_unread_description(data_dict.get("location"), why, line);
            write_out(line.view());
            add_new_item(data_dict, addr, adapter, std::nullopt, *_ctx.registry, *_ctx.report,
                         *_ctx.destroy_flag, heard ? &*heard : nullptr);
            if (of_search && heard) claim_done(heard->identity);
        });
        return;
    }
    net::FetchRequest request;
    request.url = data_dict.get("location");
    if (const auto target = net::url_target(request.url);
        target && is_link_local_host(target->host))
        request.zone = fetch_zone(addr.address, adapter);
    request.limits = _ctx.limits;
    request.group = of_search ? _search.load() : ANNOUNCED_GROUP;
    _fetcher.fetch(std::move(request),
                   [this, data_dict, addr, adapter, heard, of_search](net::Fetched fetched) {
                       // Runs on the fetcher's thread: the parse goes to a worker.
                       _workers.add_task([this, data_dict, addr, adapter, heard, of_search,
                                          fetched = std::move(fetched)]() mutable {
                           const SearchCount counted(of_search ? &_of_searches : nullptr);
                           finish(data_dict, addr, adapter, heard, std::move(fetched));
                           if (of_search && heard) claim_done(heard->identity);
                       });
                   });
}

void AdmissionPipeline::write_out(std::string_view text) {
    if (text.empty()) return;
    std::lock_guard lock(_out_lock);
    *_ctx.out << text << std::flush;
}

void AdmissionPipeline::finish(const SSDPRecord& data_dict, const net::Sender& addr,
                               const std::string& adapter, const std::optional<Heard>& heard,
                               net::Fetched fetched) {
    if (_ctx.destroy_flag->is_set()) return;
    std::ostringstream line;
    std::optional<net::FlatXml> description =
        parse_upnp_xml(data_dict.get("location"), fetched.response, line);
    write_out(line.view());
    // The body's memory goes back to the fetcher before the row is made.
    fetched = net::Fetched{};
    add_new_item(data_dict, addr, adapter, std::move(description), *_ctx.registry, *_ctx.report,
                 *_ctx.destroy_flag, heard ? &*heard : nullptr);
}

void AdmissionPipeline::set_own_addresses(std::vector<net::LocalAddress> own) {
    auto addresses = std::make_shared<const std::vector<net::LocalAddress>>(std::move(own));
    std::lock_guard lock(_own_lock);
    _own = std::move(addresses);
}

void AdmissionPipeline::begin_search(std::vector<net::LocalAddress> own) {
    // The last search's held answers are read in its own group.
    release_all_held();
    set_own_addresses(std::move(own));
    {
        std::lock_guard lock(_claims_lock);
        _claims.clear();
    }
    ++_search;
}

void AdmissionPipeline::finish_by(Clock::time_point deadline) {
    _fetcher.cancel_group_at(_search.load(), deadline, ADMISSION_TIME_UP_TEXT);
    release_all_held();
}

bool AdmissionPipeline::search_busy() const {
    return _of_searches.load() > 0;
}

bool AdmissionPipeline::busy() const {
    // A fetch counts until its callback has handed the rest to a worker, so
    // there is no moment between the two; a held answer is read later.
    return _fetcher.pending() > 0 || _workers.busy() || _held.load() > 0;
}

void AdmissionPipeline::stop() {
    {
        // Held answers are dropped unread, as queued work is.
        std::lock_guard lock(_claims_lock);
        _stopping = true;
        for (auto& [identity, claim] : _claims)
            if (claim.held) {
                claim.held.reset();
                --_held;
                --_of_searches;
            }
        _holds.clear();
    }
    _holds_changed.notify_all();
    _workers.stop();
    // Listening threads may still hand over an answer until they see the
    // program closing: its fetch must not start either.
    _fetcher.close("the program is closing");
}

}  // namespace quorvel
