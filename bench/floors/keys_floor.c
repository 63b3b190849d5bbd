/* The floor per key in the range editor: a plain ncursesw program that draws
 * the screen the editor shows for a site of ROWS ranges (the first 10000 in
 * the array, the rest past it) and answers the editor's keys with the same
 * changes to the same cells: typing, next and previous field, up and down,
 * next page (Control-N), insert and delete (Control-O, Control-U) and going
 * to an extension (Control-G). Leaving a bound tests it against every other
 * filled row, those past the array too, as the editor's checks must; nothing
 * else of the editor's work is done. Control-C ends it. Given a SQLite
 * file, the rows are the site's there, read as the editor reads them (the
 * open floor: a C program that starts, reads the site's rows and draws the
 * editor's screen); else ROWS made as the benchmarks' sites hold them.
 * Usage: keys_floor SITE NAME ROWS [FILE] */
#include <locale.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "floor_screen.h"

#define CAPACITY 10000
#define LINES_SHOWN 10
#define FIELDS 5

/* Where things are on the 24x80 screen (0-based). */
enum {
    win_top = 6,
    win_left = 3,
    win_rows = 17,
    win_cols = 72, /* the editor window, border included */
    inner_left = 4,
    inner_cols = 70,
    title_row = 7,
    site_row = 8,
    header_row = 9,
    first_line = 10,
    message_row = 20,
    prompt_row = 21,
    error_row = 23,
    position_col = 62,
    position_width = 11
};

static const int field_col[FIELDS] = {6, 18, 30, 34, 37};
static const int field_width[FIELDS] = {11, 11, 3, 2, 20};

static const attr_t bright = A_REVERSE | A_BOLD;
static const char legend[] = "F1 keys  Esc finish  Ctrl-C abandon  Ctrl-G go to  F5 free block";

struct row {
    int lo, hi;
    int lo_null, hi_null;
    char text[3][21]; /* code1, code2, codedesc */
};

static struct row rows[CAPACITY + 2]; /* 1-based; one spare for shifting */
static int count;
static struct row* past; /* the rows past the array, which only the checks see */
static int past_count;
static int filled; /* the rows holding anything, those past the array counted */

static int top = 1, cur = 1, field, editing; /* editing: the cursor is in the field */
static attr_t line_attr[FIELDS];             /* the cursor's row's fields, as last shown */
static char buf[32];
static int buf_len, buf_cursor, replace;
static int entry_lo, entry_hi, entry_lo_null, entry_hi_null;
static int error_shown;

static void bottom_border(void) {
    put_cell(error_row, 0, L'\u2514');
    for (int c = 1; c < COLS - 1; ++c) put_cell(error_row, c, L'\u2500');
    put_cell(error_row, COLS - 1, L'\u2518');
}

static void error(const char* text) {
    move(error_row, 0);
    clrtoeol();
    attr_set(A_REVERSE, 0, NULL);
    mvaddstr(error_row, 0, text);
    attr_set(A_NORMAL, 0, NULL);
    beep();
    error_shown = 1;
}

/* A line of the editor window, blank past the text. */
static void window_line(int r, const char* text) { mvprintw(r, inner_left, "%-*.*s", inner_cols, inner_cols, text); }

/* The message line, drawn only when its text changes. */
static void show_message(const char* text) {
    static char shown[80] = "\x01";
    if (strcmp(shown, text) == 0) return;
    snprintf(shown, sizeof shown, "%s", text);
    window_line(message_row, text);
}

/* The cursor's row and the rows holding anything, "Row 4/4", or "264/25000"
 * where the word has no room. */
static void show_position(void) {
    char text[24];
    const int n = snprintf(text, sizeof text, "%d/%d", cur, filled);
    if (n + 4 < position_width)
        mvprintw(title_row, position_col, "%*s%s", position_width - 4, "Row ", text);
    else
        mvprintw(title_row, position_col, "%*s", position_width, text);
}

static int is_null(const struct row* r, int f) {
    if (f == 0) return r->lo_null;
    if (f == 1) return r->hi_null;
    return r->text[f - 2][0] == '\0';
}

static int holds_anything(const struct row* r) {
    for (int f = 0; f < FIELDS; ++f)
        if (!is_null(r, f)) return 1;
    return 0;
}

static void value_text(const struct row* r, int f, char* out, size_t size) {
    if (is_null(r, f)) {
        out[0] = '\0';
    } else if (f < 2) {
        snprintf(out, size, "%d", f == 0 ? r->lo : r->hi);
    } else {
        snprintf(out, size, "%s", r->text[f - 2]);
    }
}

/* A field of a line: the cursor's field as typed, left-aligned; a number
 * otherwise to the right. Lines past the rows are blank. */
static void show_field(int line, int f, attr_t attr) {
    const int row_no = top + line - 1;
    const int typed = editing && row_no == cur && f == field;
    char text[32] = "";
    if (typed) {
        memcpy(text, buf, (size_t)buf_len);
        text[buf_len] = '\0';
    } else if (row_no <= count) {
        value_text(&rows[row_no], f, text, sizeof text);
    }
    const int w = field_width[f];
    attr_set(attr, 0, NULL);
    mvprintw(first_line + line - 1, field_col[f], f < 2 && !typed ? "%*.*s" : "%-*.*s", w, w, text);
    attr_set(A_NORMAL, 0, NULL);
}

static int cur_line(void) { return cur - top + 1; }

static void show_row(attr_t attr) {
    for (int f = 0; f < FIELDS; ++f) {
        line_attr[f] = attr;
        show_field(cur_line(), f, attr);
    }
}

static void draw_all_lines(void) {
    for (int line = 1; line <= LINES_SHOWN; ++line)
        for (int f = 0; f < FIELDS; ++f) show_field(line, f, A_NORMAL);
    for (int f = 0; f < FIELDS; ++f) line_attr[f] = A_NORMAL;
}

static void place_cursor(void) { move(first_line + cur_line() - 1, field_col[field] + buf_cursor); }

/* Another filled row's range holds the bound. */
static int held_by(const struct row* r, int bound) {
    return !r->lo_null && !r->hi_null && r->lo <= bound && bound <= r->hi;
}

static int contained(int lo_null, int bound) {
    if (lo_null) return 0;
    for (int i = 1; i <= count; ++i)
        if (i != cur && held_by(&rows[i], bound)) return 1;
    for (int i = 0; i < past_count; ++i)
        if (held_by(&past[i], bound)) return 1;
    return 0;
}

/* Another row has a bound between lo and hi. */
static int encloses(const struct row* self) {
    if (self->lo_null || self->hi_null) return 0;
    for (int i = 1; i <= count + past_count; ++i) {
        const struct row* r = i <= count ? &rows[i] : &past[i - count - 1];
        if (r == self) continue;
        if ((!r->lo_null && self->lo <= r->lo && r->lo <= self->hi) ||
            (!r->hi_null && self->lo <= r->hi && r->hi <= self->hi))
            return 1;
    }
    return 0;
}

static int refused_high(const struct row* r) {
    if (r->hi_null && !r->lo_null) {
        error("Value is required in this field");
    } else if (!r->lo_null && !r->hi_null && r->lo > r->hi) {
        error("Cannot Enter a hirange lower than the lorange");
    } else if (contained(r->hi_null, r->hi) || encloses(r)) {
        error("Cannot enter range that already exists");
    } else {
        return 0;
    }
    return 1;
}

static void enter_field(int f);

/* The typed text into the row; 0 when a check refuses it (the cursor stays). */
static int leave_field(void) {
    struct row* r = &rows[cur];
    const int held = holds_anything(r);
    buf[buf_len] = '\0';
    if (field < 2) {
        int* value = field == 0 ? &r->lo : &r->hi;
        int* null = field == 0 ? &r->lo_null : &r->hi_null;
        *null = buf_len == 0;
        *value = atoi(buf);
    } else {
        memcpy(r->text[field - 2], buf, (size_t)buf_len + 1); /* no longer than the field */
    }
    if (holds_anything(r) != held) {
        filled += held ? -1 : 1;
        show_position();
    }
    const int f = field;
    editing = 0;
    show_field(cur_line(), f, line_attr[f]);
    const int refused = f == 0 ? contained(r->lo_null, r->lo) : f == 1 ? refused_high(r) : 0;
    if (f == 0 && refused) error("Cannot enter range that already exists");
    if (refused) enter_field(f);
    return !refused;
}

static int leave_row(void) {
    const struct row* r = &rows[cur];
    const int changed = r->lo_null != entry_lo_null || r->hi_null != entry_hi_null ||
                        (!r->lo_null && r->lo != entry_lo) || (!r->hi_null && r->hi != entry_hi);
    if (changed && refused_high(r)) {
        enter_field(1);
        return 0;
    }
    show_row(A_NORMAL);
    return 1;
}

static void enter_row(void) {
    const struct row* r = &rows[cur];
    entry_lo = r->lo;
    entry_hi = r->hi;
    entry_lo_null = r->lo_null;
    entry_hi_null = r->hi_null;
}

static void enter_field(int f) {
    const struct row* r = &rows[cur];
    field = f;
    char text[32];
    value_text(r, f, text, sizeof text);
    buf_len = (int)strlen(text);
    memcpy(buf, text, (size_t)buf_len);
    buf_cursor = buf_len;
    replace = 1;
    editing = 1;
    /* The cursor's pair of bounds stands out, the bound being typed the more. */
    if (f == 0 && !r->lo_null && !r->hi_null) {
        line_attr[0] = bright;
        line_attr[1] = A_REVERSE;
        show_field(cur_line(), 1, line_attr[1]);
    } else if (f == 1) {
        line_attr[0] = A_REVERSE;
        line_attr[1] = bright;
        show_field(cur_line(), 0, line_attr[0]);
    }
    show_field(cur_line(), f, line_attr[f]);
}

static int clamp_top(int t) {
    const int last_top = count - LINES_SHOWN + 1 > 1 ? count - LINES_SHOWN + 1 : 1;
    return t < 1 ? 1 : t > last_top ? last_top : t;
}

/* To a field of a row: scrolling as little as shows it, or to the top row a
 * page gives. */
static void go_row(int row, int f, int new_top) {
    if (row < 1 || row > count) {
        error("There are no more rows in the direction you are going");
        return;
    }
    if (!leave_field() || !leave_row()) return;
    const int old_top = top;
    cur = row;
    if (new_top > 0) {
        top = clamp_top(new_top);
    } else {
        if (row < top) top = row;
        if (row >= top + LINES_SHOWN) top = row - LINES_SHOWN + 1;
        top = clamp_top(top);
    }
    if (top != old_top) draw_all_lines();
    show_position();
    enter_row();
    enter_field(f);
}

static void page(int direction) {
    if (direction > 0 && cur < count) {
        go_row(cur + LINES_SHOWN < count ? cur + LINES_SHOWN : count, field, clamp_top(top + LINES_SHOWN));
    } else if (direction < 0 && cur > 1) {
        go_row(cur - LINES_SHOWN > 1 ? cur - LINES_SHOWN : 1, field, clamp_top(top - LINES_SHOWN));
    } else {
        error("There are no more rows in the direction you are going");
    }
}

/* A row in front of those past the array, where the array's rows go on. */
static void push_past_front(const struct row* r) {
    past = realloc(past, (size_t)(past_count + 1) * sizeof *past);
    memmove(&past[1], &past[0], sizeof *past * (size_t)past_count);
    past[0] = *r;
    ++past_count;
}

static void insert_row(void) {
    const int last_held = count >= CAPACITY && holds_anything(&rows[CAPACITY]);
    if (last_held && cur == CAPACITY) {
        error("No room: delete a row first (the list holds 10000 rows)");
        return;
    }
    if (!leave_field() || !leave_row()) return;
    if (last_held) {
        /* The last row makes the room, going past the array. */
        char text[80];
        snprintf(text, sizeof text, "Row %d, %d to %d, moved past the %d shown", CAPACITY, rows[CAPACITY].lo,
                 rows[CAPACITY].hi, CAPACITY);
        push_past_front(&rows[CAPACITY]);
        show_message(text);
        --count;
    }
    memmove(&rows[cur + 1], &rows[cur], sizeof rows[0] * (size_t)(count - cur + 1));
    memset(&rows[cur], 0, sizeof rows[cur]);
    rows[cur].lo_null = rows[cur].hi_null = 1;
    ++count;
    draw_all_lines();
    enter_row();
    enter_field(0);
}

static void delete_row(void) {
    show_row(A_REVERSE);
    if (holds_anything(&rows[cur])) --filled;
    if (!rows[cur].lo_null) {
        show_message("Deleting Record ...");
        /* The editor shows the row going for a second, with no cursor. The
         * pause writes nothing, yet the key after it costs more CPU (the
         * caches are cold when it ends), so the floor pauses as long. */
        curs_set(0);
        refresh();
        sleep(1);
        curs_set(1);
        show_message(legend);
    }
    memmove(&rows[cur], &rows[cur + 1], sizeof rows[0] * (size_t)(count - cur));
    if (count == CAPACITY && past_count > 0) {
        /* The first row past the array comes back as its last. */
        rows[CAPACITY] = past[0];
        memmove(&past[0], &past[1], sizeof *past * (size_t)(past_count - 1));
        --past_count;
    } else {
        if (count > 1) --count;
        memset(&rows[count + 1], 0, sizeof rows[0]);
        rows[count + 1].lo_null = rows[count + 1].hi_null = 1;
    }
    if (cur > count) cur = count;
    top = clamp_top(top);
    if (cur < top) top = cur;
    draw_all_lines();
    show_position();
    enter_row();
    enter_field(field);
}

/* The row whose range holds the extension; else the filled row with the
 * lowest low bound above it; else the last filled row. */
static int find_extension(int extension, int* holds) {
    int above = 0, last_filled = 0;
    *holds = 0;
    for (int i = 1; i <= count; ++i) {
        const struct row* r = &rows[i];
        if (held_by(r, extension)) {
            *holds = 1;
            return i;
        }
        if (r->lo_null) continue;
        last_filled = i;
        if (r->lo > extension && (above == 0 || r->lo < rows[above].lo)) above = i;
    }
    return above != 0 ? above : last_filled;
}

static void go_to_extension(void) {
    static const char prompt[] = "Go to extension: ";
    char typed[16];
    int n = 0;
    for (;;) {
        typed[n] = '\0';
        mvprintw(prompt_row, inner_left, "%s%-*s", prompt, inner_cols - (int)strlen(prompt), typed);
        move(prompt_row, inner_left + (int)strlen(prompt) + n);
        refresh();
        const int ch = next_key();
        if (ch == '\r' || ch == '\n') break;
        if (ch == 3) {
            n = 0;
            break;
        }
        if ((ch == KEY_BACKSPACE || ch == 127 || ch == 8) && n > 0) --n;
        if (ch >= '0' && ch <= '9' && n < (int)sizeof typed - 1) typed[n++] = (char)ch;
    }
    window_line(prompt_row, "");
    if (n == 0) return;
    int holds;
    const int extension = atoi(typed);
    const int row = find_extension(extension, &holds);
    char message[48] = "";
    if (!holds) snprintf(message, sizeof message, "No range holds %d", extension);
    show_message(message);
    if (row > 0 && row != cur) go_row(row, field, 0);
}

static void type_char(int ch) {
    if (replace) {
        buf_len = buf_cursor = 0;
        replace = 0;
    }
    if (buf_len >= field_width[field]) return;
    memmove(&buf[buf_cursor + 1], &buf[buf_cursor], (size_t)(buf_len - buf_cursor));
    buf[buf_cursor++] = (char)ch;
    ++buf_len;
    show_field(cur_line(), field, line_attr[field]);
}

static void backspace(void) {
    replace = 0;
    if (buf_cursor == 0) return;
    memmove(&buf[buf_cursor - 1], &buf[buf_cursor], (size_t)(buf_len - buf_cursor));
    --buf_cursor;
    --buf_len;
    show_field(cur_line(), field, line_attr[field]);
}

static void next_field(int step) {
    const int f = field + step;
    if (f < 0) {
        if (cur > 1) go_row(cur - 1, FIELDS - 1, 0);
        return;
    }
    if (f >= FIELDS) {
        go_row(cur + 1, 0, 0);
        return;
    }
    if (!leave_field()) return;
    enter_field(f);
}

static void fill(int total) {
    count = total < CAPACITY ? total : CAPACITY;
    past_count = total - count;
    past = calloc((size_t)(past_count > 0 ? past_count : 1), sizeof *past);
    for (int i = 1; i <= total; ++i) {
        struct row* r = i <= count ? &rows[i] : &past[i - count - 1];
        r->lo = 10 * i;
        r->hi = 10 * i + 5;
        strcpy(r->text[0], "ABC");
        strcpy(r->text[1], "XY");
        snprintf(r->text[2], sizeof r->text[2], "vahemik %d", i);
    }
    for (int i = count + 1; i <= CAPACITY + 1; ++i) rows[i].lo_null = rows[i].hi_null = 1;
}

static void copy_text(char* to, const unsigned char* text) {
    snprintf(to, 21, "%s", text != NULL ? (const char*)text : "");
}

/* The site's rows from the file, in the editor's order; 0 when it fails. */
static int read_site(const char* file, int site) {
    sqlite3* db = NULL;
    sqlite3_stmt* st = NULL;
    if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, NULL) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "SELECT lorange, hirange, code1, code2, codedesc FROM extranges WHERE siteid = ? "
                           "ORDER BY lorange ASC",
                           -1, &st, NULL) != SQLITE_OK) {
        fprintf(stderr, "%s\n", db != NULL ? sqlite3_errmsg(db) : "out of memory");
        return 0;
    }
    sqlite3_bind_int(st, 1, site);
    int total = 0, room = 1024;
    past = calloc((size_t)room, sizeof *past);
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++total;
        if (total > CAPACITY && total - CAPACITY > room) {
            room *= 2;
            past = realloc(past, (size_t)room * sizeof *past);
        }
        struct row* r = total <= CAPACITY ? &rows[total] : &past[total - CAPACITY - 1];
        r->lo_null = sqlite3_column_type(st, 0) == SQLITE_NULL;
        r->hi_null = sqlite3_column_type(st, 1) == SQLITE_NULL;
        r->lo = sqlite3_column_int(st, 0);
        r->hi = sqlite3_column_int(st, 1);
        for (int t = 0; t < 3; ++t) copy_text(r->text[t], sqlite3_column_text(st, 2 + t));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    count = total < CAPACITY ? total : CAPACITY;
    past_count = total - count;
    for (int i = count + 1; i <= CAPACITY + 1; ++i) rows[i].lo_null = rows[i].hi_null = 1;
    return 1;
}

/* The screen as the editor opens on the site: the main menu's window with
 * the site entry behind, the editor's window in front; opened at start
 * (at_start), the main window empty behind it. */
static void draw_screen(int site, const char* name, int at_start) {
    if (at_start) {
        box_at(0, 0, LINES, COLS);
    } else {
        menu_screen(1, "Extension Ranges input");
        mvprintw(4, 1, "  Site id [%6d]   [%-20.20s]", site, name);
    }
    box_at(win_top, win_left, win_rows, win_cols);
    attr_set(A_REVERSE, 0, NULL);
    mvaddstr(title_row, inner_left + 1, " Extension Range ");
    attr_set(A_NORMAL, 0, NULL);
    mvaddstr(title_row, inner_left + 29, "Insert Ctrl-O");
    mvaddstr(title_row, inner_left + 45, "Delete Ctrl-U");
    char site_line[64];
    snprintf(site_line, sizeof site_line, "Site %d %s", site, name);
    mvprintw(site_row, inner_left + 1, "%.30s", site_line);
    mvaddstr(header_row, inner_left, "  Low range    High range  Cd1 C2 Description");
    for (int line = 1; line <= LINES_SHOWN; ++line) {
        const int r = first_line + line - 1;
        mvaddch(r, field_col[0] - 1, '[');
        for (int f = 1; f < FIELDS; ++f) mvaddch(r, field_col[f] - 1, '|');
        mvaddch(r, field_col[4] + field_width[4], ']');
    }
    draw_all_lines();
    show_message(legend);
    filled = past_count;
    for (int i = 1; i <= count; ++i) filled += holds_anything(&rows[i]);
    show_position();
    if (past_count > 0) {
        char text[80];
        snprintf(text, sizeof text, "%d row%s past the %d shown: kept as they are", past_count,
                 past_count == 1 ? "" : "s", CAPACITY);
        error("Could Not Display All Extension Ranges");
        show_message(text);
    }
    enter_row();
    enter_field(0);
}

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: keys_floor SITE NAME ROWS [FILE]\n");
        return 2;
    }
    setlocale(LC_ALL, "");
    if (argc == 5) {
        if (!read_site(argv[4], atoi(argv[1]))) return 1;
    } else {
        fill(atoi(argv[3]));
    }
    start_screen();
    draw_screen(atoi(argv[1]), argv[2], argc == 5);
    for (;;) {
        place_cursor();
        refresh();
        const int ch = next_key();
        if (error_shown) {
            bottom_border();
            error_shown = 0;
        }
        if (ch == 3) break;
        switch (ch) {
            case '\t':
                next_field(+1);
                break;
            case KEY_BTAB:
                next_field(-1);
                break;
            case KEY_DOWN:
                go_row(cur + 1, field, 0);
                break;
            case KEY_UP:
                go_row(cur - 1, field, 0);
                break;
            case 14:
            case KEY_NPAGE:
                page(+1);
                break; /* Control-N */
            case 16:
            case KEY_PPAGE:
                page(-1);
                break; /* Control-P */
            case 15:
                insert_row();
                break; /* Control-O */
            case 21:
                delete_row();
                break; /* Control-U */
            case 7:
                go_to_extension();
                break; /* Control-G */
            case KEY_BACKSPACE:
            case 127:
            case 8:
                backspace();
                break;
            default:
                if (ch >= ' ' && ch < 127) type_char(ch);
        }
    }
    endwin();
    free(past);
    return 0;
}
