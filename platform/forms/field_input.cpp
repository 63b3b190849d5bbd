// Input over named fields of the form: one row, no scrolling. Up and Down
// move between the fields; leaving the last field forward accepts.
#include "forms/running_dialog.h"

namespace forms {

namespace {

class FieldInput final : public detail::RunningDialog {
public:
    FieldInput(const std::vector<std::pair<std::string, VarRef>>& fields, const Dialog::Events& events,
               Attribute attribute, const Here& here)
        : RunningDialog(events, attribute, here) {
        for (const auto& [name, ref] : fields) {
            add_slot(name, ref);
            refs_.push_back(ref);
        }
        view_ = Viewport(1, 1);
    }

private:
    Place help_place() const override { return Place::fields; }
    void begin() override {
        for (const VarRef& ref : refs_) set_null(ref);
        draw_all_lines();
        enter_field(0);
    }

    void handle_key(const term::Key& key) override {
        using term::KeyCode;
        if (key.code == KeyCode::escape) return accept();
        if (key.code == KeyCode::up) return previous_field();
        if (key.code == KeyCode::down) return next_field_move();
        field_key(key);
    }

    std::vector<VarRef> refs(int /*row*/) const override { return refs_; }
    void past_last_field() override { accept(); }
    // Every field of the dialog is on its one line.
    bool is_cursor_line(int /*line_no*/) const override { return true; }

    std::vector<VarRef> refs_;
};

}  // namespace

InputFields::InputFields(std::vector<std::pair<std::string, VarRef>> fields, Attribute attribute)
    : Dialog(attribute), fields_(std::move(fields)) {}

std::unique_ptr<detail::RunningDialog> InputFields::start(const Events& events, const Here& here) {
    return std::make_unique<FieldInput>(fields_, events, attribute_, here);
}

}  // namespace forms
