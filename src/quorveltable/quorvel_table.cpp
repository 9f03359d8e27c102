#include "quorveltable/quorvel_table.h"

namespace quorvel {}  // namespace quorvel
