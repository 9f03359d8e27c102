#pragma once
// The device rows' context menu and the main window's keys for it: a right
// click on a row (or the menu key, for the row last clicked) opens the menu;
// Ctrl+C copies the row under the pointer, or the one last clicked; Ctrl+S
// exports the list. Copies go to the X clipboard. GUI thread only.
#include <functional>
#include <string>
#include <vector>

#include "export/row_actions.h"
#include "quorveldevice/quorvel_device.h"
#include "quorveltable/quorvel_table.h"
#include "tk/interp.h"
#include "tk/widget.h"

namespace quorvel {

// What the menu's entries do outside the table.
struct RowMenuActions {
    std::function<void(const std::string& url)> open_page;
    std::function<void(const DeviceRowPtr& device)> show_properties;
    std::function<void()> export_list;
};

class RowMenu {
  public:
    // Makes the menu (a child of "."), takes the table's right click and
    // binds the keys on the main window "." only, so that dialogs keep
    // theirs. `table` must outlive the menu.
    RowMenu(tk::Interp& interp, QuorvelTable& table, RowMenuActions actions);
    RowMenu(const RowMenu&) = delete;
    RowMenu& operator=(const RowMenu&) = delete;
    ~RowMenu();

    // Opens the menu for `device` with its top left corner at (x_root,
    // y_root) of the screen. Its entries act on this device, whatever the
    // row shows by the time one is chosen.
    void post(const DeviceRowPtr& device, int x_root, int y_root);
    // The menu key: the menu of the row last clicked, below its name when
    // that is in view, else at the table's top left corner. Nothing before
    // the first click.
    void post_for_last_clicked();
    // Ctrl+C: the row under the pointer, else the one last clicked, to the
    // clipboard as "Copy row" does. Nothing when there is neither.
    void copy_row_at_pointer();
    // Carries out `action` for the device the menu was last opened for.
    void run(RowAction action);

    const tk::Widget& menu() const { return _menu; }
    // The device the menu was last opened for (null before).
    const DeviceRowPtr& device() const { return _device; }

  private:
    void act(const DeviceRowPtr& device, RowAction action);

    tk::Interp& _interp;
    QuorvelTable& _table;
    RowMenuActions _actions;
    tk::Widget _menu;
    DeviceRowPtr _device;
    std::string _menu_command;  // an entry chosen: its action's number
    std::string _key_command;   // a key on the main window: "copy", "export" or "menu"
};

}  // namespace quorvel
