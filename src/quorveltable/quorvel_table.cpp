#include "quorveltable/quorvel_table.h"

namespace quorvel {

std::mutex QuorvelTable::lock;

}  // namespace quorvel
