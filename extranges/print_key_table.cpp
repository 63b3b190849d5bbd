// Prints the README's key table, from the rows the help window lists.
#include <cstdio>

#include "operator_aids.h"

int main() {
    std::fputs(extranges::key_table().c_str(), stdout);
    return 0;
}
