// Field and array dialogs over the form shown in the current window, with
// handlers for their events, and the built-ins that handlers call.
//
// Order of events (each handler runs only if registered):
//   start          input_fields: before_field(first)
//                  arrays: before_row(1), then before_field(first)
//   next field     after_field(f), before_field(f+1)
//   next row       (Return or Tab in the last field, Down, paging)
//                  after_field(f), after_row(r), [before_insert, after_insert
//                  when the move opens a new row at the end], before_row(r'),
//                  before_field(f')
//   insert key     after_field(f), after_row(r), before_insert, the row opens,
//                  after_insert, before_row(r), before_field(first)
//   delete key     before_delete, the row goes, after_delete, before_row(r),
//                  before_field(f)          (no after_field, no after_row)
//   accept         after_field(f), after_input; the dialog ends unless
//                  after_input calls next_field or exit_dialog
//   interrupt      on_key("INTERRUPT") if registered (int_flag is TRUE
//                  while it runs; the dialog goes on unless it leaves);
//                  otherwise the dialog ends with int_flag TRUE.
//   quit           on_key("QUIT") if registered (quit_flag is TRUE while it
//                  runs); otherwise quit_flag is set and the dialog goes on.
//   next_field(x)  called in after_field, after_row or after_input: the move
//                  that raised it is cancelled and the cursor goes into field
//                  x of the same row through before_field(x); no after_row,
//                  before_row or after_input of that move runs. Called in
//                  on_key: the cursor's field shows its variable's value
//                  (text typed and not entered goes, with no after_field),
//                  then the cursor goes into x through before_field(x).
//   exit_dialog()  ends the dialog at once, as accepted.
//   go_to_row(r)   called in on_key: when the handler ends the cursor moves
//                  to row r as Up and Down move it (after_field may refuse).
//                  Called in after_input: the accept is cancelled and the
//                  cursor moves to row r as a row move goes on after its
//                  after_field (after_row, before_row(r), before_field),
//                  into the field a next_field named, else the cursor's
//                  field; on the row it is on, straight into that field.
//   insert_row(fill, x)  called in on_key: when the handler ends a row opens
//                  at the cursor as the insert key opens one: after_field(f),
//                  after_row(r) (either may refuse), before_insert, the row
//                  opens, fill, after_insert, before_row(r), before_field(x).
//                  With every row of the program array in use, the last row
//                  makes the room when all its fields are NULL: it falls off
//                  the end.
//   an exception   (a signal, a hang-up, the error stop) ends every dialog
//                  it passes; the text typed into the cursor's field and
//                  not yet given to its variable is kept for unfinished_text().
//   pass_key()     called in on_key: once the handler ends (with no
//                  next_field, exit_dialog, go_to_row or insert_row), the key
//                  goes on to the dialog as if no handler had taken it.
//   drop_typed_text()  called in on_key: text typed into the cursor's field
//                  and not entered goes; the field shows its variable's value.
//   a paste        one that holds a tab or a line end goes to on_paste if
//                  registered, which runs as an on_key handler does; any
//                  other paste is typed into the cursor's field.
//   F1             the help window; no event.
// A field whose text is no valid value for its type refuses to be left: an
// error is shown, its after_field does not run and its variable keeps its
// value. Moves that are refused (no row in that direction, no room to
// insert) show an error and raise no event.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fatal/source_location.h"
#include "forms/field_buffer.h"
#include "forms/key_help.h"
#include "forms/runtime.h"
#include "values/program_array.h"
#include "values/values.h"

namespace forms {

namespace detail {
class RunningDialog;
}

using Handler = std::function<void()>;

// The rows of a program array, 1 to size, as the dialog reaches them.
struct ArrayBinding {
    int size = 0;
    // The variables of one row, in the order of the screen record's fields.
    std::function<std::vector<VarRef>(int row)> fields;
    // Rotates rows [first, last) so that row middle comes first (std::rotate).
    std::function<void(int first, int middle, int last)> rotate;
};

// std::rotate of [first, last), moving each record once where an insert or a
// delete shifts the rows by one (std::rotate swaps them, three moves each).
template <typename Record>
void rotate_records(Record* first, Record* middle, Record* last) {
    if (first == middle || middle == last) return;
    if (middle - first == 1) {
        Record moved = std::move(*first);
        std::move(middle, last, first);
        *(last - 1) = std::move(moved);
    } else if (last - middle == 1) {
        Record moved = std::move(*middle);
        std::move_backward(first, middle, last);
        *first = std::move(moved);
    } else {
        std::rotate(first, middle, last);
    }
}

// Binds contiguous records: rows[0] is row 1.
template <typename Record, typename FieldsOf>
ArrayBinding bind_array(Record* rows, int size, FieldsOf fields_of) {
    return ArrayBinding{size, [rows, fields_of](int row) { return fields_of(rows[row - 1]); },
                        [rows](int first, int middle, int last) {
                            rotate_records(rows + first - 1, rows + middle - 1, rows + last - 1);
                        }};
}

// Binds a program array, whose rows the array itself rotates.
template <typename Record, int N, typename FieldsOf>
ArrayBinding bind_array(values::ProgramArray<Record, N>& rows, FieldsOf fields_of) {
    return ArrayBinding{N, [&rows, fields_of](int row) { return fields_of(rows(row)); },
                        [&rows](int first, int middle, int last) { rows.rotate(first, middle, last); }};
}

class Dialog {
public:
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // key: a key name such as "INTERRUPT", "F6", "CONTROL-F".
    Dialog& on_key(const std::string& key, Handler h, fatal::SourceLocation here = fatal::SourceLocation::current());
    Dialog& before_field(const std::string& field, Handler h);
    Dialog& after_field(const std::string& field, Handler h);
    Dialog& before_row(Handler h);
    Dialog& after_row(Handler h);
    Dialog& before_insert(Handler h);
    Dialog& after_insert(Handler h);
    Dialog& before_delete(Handler h);
    Dialog& after_delete(Handler h);
    Dialog& after_input(Handler h);
    // The dialog's own keys, listed by the help window after the runtime's.
    Dialog& help(std::span<const KeyHelp> keys);
    // Runs with the cursor's row before each key is read.
    Dialog& on_cursor_row(std::function<void(int row)> h);
    // A paste that holds a tab or a line end, its text as pasted.
    Dialog& on_paste(std::function<void(const std::u32string& text)> h);

    // Runs the dialog until it ends.
    void run(fatal::SourceLocation here = fatal::SourceLocation::current());

    struct Events;

protected:
    explicit Dialog(Attribute attribute);
    Events& events() { return *events_; }
    Attribute attribute_;

private:
    // The running dialog of this kind, over the form in the current window.
    virtual std::unique_ptr<detail::RunningDialog> start(const Events& events, const Here& here) = 0;
    std::unique_ptr<Events> events_;
};

// Input over named fields of the form, bound to variables. The fields start
// blank and their variables NULL (no defaults are kept); the dialog ends when
// the last field is left forward or on accept.
class InputFields : public Dialog {
public:
    InputFields(std::vector<std::pair<std::string, VarRef>> fields, Attribute attribute = Attribute::none);

private:
    std::unique_ptr<detail::RunningDialog> start(const Events& events, const Here& here) override;
    std::vector<std::pair<std::string, VarRef>> fields_;
};

// A dialog over a program array through a screen array.
class ArrayDialog : public Dialog {
protected:
    ArrayDialog(ArrayBinding rows, std::string screen_array, Attribute attribute)
        : Dialog(attribute), rows_(std::move(rows)), screen_array_(std::move(screen_array)) {}
    ArrayBinding rows_;
    std::string screen_array_;
};

// Input over a program array through a screen array, editing it in place:
// starts on row 1 showing the first set_count() rows; insert and delete keys
// as the screen options set them. The cursor's row is always one of the
// dialog's rows: with no rows at all, row 1 opens empty.
class InputArray : public ArrayDialog {
public:
    InputArray(ArrayBinding rows, std::string screen_array, Attribute attribute = Attribute::none)
        : ArrayDialog(std::move(rows), std::move(screen_array), attribute) {}
    // The error shown when the insert key finds every row in use.
    InputArray& no_room_message(std::string text);
    // With every row in use, the insert key still makes room when free says
    // that the last row holds nothing: that row falls off the end.
    InputArray& last_row_free(std::function<bool()> free);

private:
    std::unique_ptr<detail::RunningDialog> start(const Events& events, const Here& here) override;
};

// Shows the first set_count() rows of a program array through a screen
// array, the cursor's row highlighted, until accepted (Return or Escape) or
// interrupted (int_flag TRUE); Home and End go to the first and last row.
// With no rows at all, arr_curr() is 0, no row may be read and only the
// interrupt key leaves.
class DisplayArray : public ArrayDialog {
public:
    DisplayArray(ArrayBinding rows, std::string screen_array, Attribute attribute = Attribute::none)
        : ArrayDialog(std::move(rows), std::move(screen_array), attribute) {}
    // Typing filters the list, as a search box does: a character typed adds
    // to the filter (of at most width characters), Backspace takes the last
    // one back, and each change calls reload with the filter; reload refills
    // the program array and gives its number of rows, and the list starts
    // again on its first row.
    DisplayArray& filter(std::function<int(const std::string& text)> reload, int width);

private:
    std::unique_ptr<detail::RunningDialog> start(const Events& events, const Here& here) override;
};

// In handlers.
void next_field(const std::string& field);
void exit_dialog();
void go_to_row(int row);
void insert_row(Handler fill, const std::string& field);
void pass_key();
void drop_typed_text();

// Built-ins. They answer for the innermost dialog that runs, or after it, for
// the last one that ran.
int arr_curr();
int arr_count();
int scr_line();
void set_count(int rows);
bool in_field(const std::string& field);
std::string field_text(const std::string& field);

// The text typed into a field and not yet taken into its variable when an
// exception ended the dialog: its row (as arr_curr), its field and the text
// as typed, which need not be a valid value.
struct UnfinishedText {
    int row = 0;
    std::string field;
    std::string text;
};
// For the last dialog that an exception ended (the outermost, when it passed
// through several); nullopt when its cursor's field held no such text or a
// dialog has started since.
std::optional<UnfinishedText> unfinished_text();

// A field of the form in the current window: a plain field, or one field of
// a screen array's line.
struct ScreenField {
    std::string array;  // empty for a plain field
    int line = 0;
    std::string field;
};
ScreenField field(const std::string& name);
ScreenField array_field(const std::string& array, int line, const std::string& name);
// All fields of one line of a screen array, in its order.
std::vector<ScreenField> screen_record(const std::string& array, int line,
                                       fatal::SourceLocation here = fatal::SourceLocation::current());

// Shows values in fields; in the field that holds the cursor the value also
// becomes the text being edited.
void display_to_fields(const std::vector<Value>& values, const std::vector<ScreenField>& fields,
                       Attribute attribute = Attribute::none,
                       fatal::SourceLocation here = fatal::SourceLocation::current());

}  // namespace forms
