// Input over a program array through a screen array, editing it in place:
// moves between rows open a row at the end while there is room; the insert
// and delete keys move the rows of the program array.
#include "forms/running_dialog.h"

namespace forms {

namespace {

constexpr const char* no_room = "There is no room for another row";

class ArrayInput final : public detail::RunningArray {
public:
    using RunningArray::RunningArray;

private:
    Place help_place() const override { return Place::array; }
    bool go_to_row(int row, int field, bool field_left) override {
        row = std::clamp(row, 1, count());
        if (row != curr()) {
            go_row(row, field, std::nullopt, field_left);
        } else if (field_left) {
            enter_field(field);
        }
        return true;
    }

    void begin() override {
        if (count() == 0) {
            // The cursor's row is always one of the rows: it opens empty.
            view_ = Viewport(1, view_.lines());
            for (const VarRef& r : refs(1)) set_null(r);
        }
        draw_all_lines();
        const Outcome o = run_handler(events_.before_row);
        if (o == Outcome::exit) return end();
        if (o == Outcome::next_field) return follow_next_field();
        enter_field(0);
    }

    void handle_key(const term::Key& key) override {
        using term::KeyCode;
        const detail::Options& o = detail::rt().options;
        if (key.code == KeyCode::escape) return accept();
        if (key == o.insert_key) return insert_row();
        if (key == o.delete_key) return delete_row();
        if (key == o.next_key || key.code == KeyCode::page_down) return page(+1);
        if (key == o.previous_key || key.code == KeyCode::page_up) return page(-1);
        if (key.code == KeyCode::up) return go_row(curr() - 1, cur_field_);
        if (key.code == KeyCode::down) return go_row(curr() + 1, cur_field_);
        field_key(key);
    }

    void past_last_field() override { go_row(curr() + 1, 0); }
    void before_first_field() override {
        if (curr() > 1) go_row(curr() - 1, field_count() - 1);
    }

    // To field of row, which may be a new row just past the last one;
    // paging also gives the top row. field_left: the cursor's field has
    // been left already (by the accept).
    void go_row(int row, int field, std::optional<Viewport::Page> paged = std::nullopt, bool field_left = false) {
        const int last_possible = count() < rows_.size ? count() + 1 : count();
        if (row < 1 || row > last_possible) return forms::error(detail::no_more_rows);
        if (!field_left && !leave_field()) return;
        if (handled(run_handler(events_.after_row))) return;
        const bool opens = row > count();
        if (opens) {
            // before_insert sees the new row as the current one, not yet counted.
            view_.step_past_end();
            if (handled(run_handler(events_.before_insert))) return;
            for (const VarRef& r : refs(row)) set_null(r);
            view_.add_row();
        }
        if (paged) {
            view_.go_to(*paged);
            draw_all_lines();
        } else {
            show_row(row);
        }
        if (opens) {
            draw_line(line());
            if (handled(run_handler(events_.after_insert))) return;
        }
        if (handled(run_handler(events_.before_row))) return;
        enter_field(field);
    }

    void page(int direction) {
        const std::optional<Viewport::Page> p = view_.page(direction);
        if (!p) return forms::error(detail::no_more_rows);
        go_row(p->row, cur_field_, p);
    }

    void insert_at_cursor(const Handler& fill, const std::string& field) override {
        insert_row(Room::empty_last_row, fill, slot_of(field));
    }

    // Where an insert finds room: past the counted rows, or in an empty last
    // row, which falls off the end. The application says when its last row
    // is empty; without its word a handler's insert takes a last row whose
    // fields are all NULL, and the insert key takes none.
    enum class Room { counted_rows, empty_last_row };

    bool last_row_empty() const {
        const std::vector<VarRef> last = refs(rows_.size);
        return std::all_of(last.begin(), last.end(),
                           [](const VarRef& r) { return std::visit([](const auto* v) { return v->is_null(); }, r); });
    }

    bool last_row_free(Room room) const {
        if (events_.last_row_free) return events_.last_row_free();
        return room == Room::empty_last_row && last_row_empty();
    }

    void insert_row(Room room = Room::counted_rows, const Handler& fill = {}, int field = 0) {
        const bool full = count() >= rows_.size;
        if (full && !last_row_free(room)) return forms::error(events_.no_room.empty() ? no_room : events_.no_room);
        if (!leave_field()) return;
        if (handled(run_handler(events_.after_row))) return;
        if (handled(run_handler(events_.before_insert))) return;
        const int room_row = full ? count() : count() + 1;
        for (const VarRef& r : refs(room_row)) set_null(r);
        rows_.rotate(curr(), room_row, room_row + 1);
        if (!full) view_.add_row();
        draw_all_lines();
        if (handled(run_handler(fill))) return;
        if (handled(run_handler(events_.after_insert))) return;
        if (handled(run_handler(events_.before_row))) return;
        enter_field(field);
    }

    void delete_row() {
        if (run_handler(events_.before_delete) == Outcome::exit) return end();
        const bool full = count() >= rows_.size;
        rows_.rotate(curr(), curr() + 1, count() + 1);
        for (const VarRef& r : refs(count())) set_null(r);
        view_.remove_row();
        if (full && events_.refill_last_row && events_.refill_last_row()) view_.add_row();
        draw_all_lines();
        if (run_handler(events_.after_delete) == Outcome::exit) return end();
        if (handled(run_handler(events_.before_row))) return;
        enter_field(cur_field_);
    }
};

}  // namespace

std::unique_ptr<detail::RunningDialog> InputArray::start(const Events& events, const Here& here) {
    return std::make_unique<ArrayInput>(rows_, screen_array_, events, attribute_, here);
}

}  // namespace forms
