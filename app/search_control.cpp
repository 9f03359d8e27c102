// The Search command and the three refresh steps.
#include "quorvel2.h"
#include "quorveltable/quorvel_table.h"

namespace quorvel {

std::unique_ptr<QuorvelTable> Quorvel2::make_main_table() { return nullptr; }

void Quorvel2::start_thread_search() {}

bool Quorvel2::search_busy() const {
    return _in_process.is_set() || !_update_table_thread.empty() || _ssdp_threads.in_process();
}

bool Quorvel2::pool_busy() const { return _in_process.is_set() || _ssdp_threads.in_process(); }

void Quorvel2::update_buttons() {}
void Quorvel2::update_main_table() {}
void Quorvel2::update_table_buttons() {}

}  // namespace quorvel
