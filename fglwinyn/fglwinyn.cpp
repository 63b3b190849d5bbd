/*
 * Asks a yes/no question on the prompt line, again after each wrong key, and returns the answer in
 * upper case; y and n are taken too.
 */
#include "fglwinyn.h"

#include "forms/runtime.h"

namespace fglwinyn {

using values::CharN;
using values::clipped;
using values::matches;
using values::Truth;

CharN<1> fglwinyn(std::string_view fgltitle_arg, std::string_view fgltext1_arg) {
    const CharN<80> fgltitle(fgltitle_arg);
    const CharN<80> fgltext1(fgltext1_arg);
    CharN<1> reply = "N";

    for (;;) {
        const std::string prompt = *clipped(fgltitle) + " - " + *clipped(fgltext1) + " {Y/N} : ";
        reply.assign_null_or(forms::prompt_char(prompt));
        reply = values::upshift(reply);
        // A NULL reply (the question was interrupted) ends the loop: the test yields NULL.
        if (!matches(clipped(reply), "[YN]")) {
            forms::error("Please Enter Y/N");
            continue;
        }
        break;
    }
    // The loop also ends on a NULL reply, so it is the flag test here that turns an interrupted
    // question into N.
    if (Truth(forms::int_flag) || Truth(forms::quit_flag)) reply = "N";
    return reply;
}

}  // namespace fglwinyn
