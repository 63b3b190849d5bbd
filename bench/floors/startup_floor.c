/* The floor for start-up: a plain ncursesw program drawing what the
 * program's main menu shows (the bordered window of the whole screen, the
 * menu line with its first option, the option's description), waiting for a
 * key and ending. (libpq_startup_floor.c is the same after a connection.)
 * Usage: startup_floor */
#include <locale.h>

#include "floor_screen.h"

int main(void) {
    menu_until_key();
    return 0;
}
