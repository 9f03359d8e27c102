#pragma once
// The device table. (Its widgets and rows come with the table itself.)
#include "quorveltable/quorvel_table_model.h"

namespace quorvel {

// The device list, its entry points and the class-wide `lock` (reachable as
// QuorvelTable::lock) come from QuorvelTableModel.
class QuorvelTable : public QuorvelTableModel {
  public:
    ~QuorvelTable() override = default;
};

}  // namespace quorvel
