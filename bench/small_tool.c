/* A tool that costs next to nothing: it writes one line and ends. The
   benchmark starts it where the golden cases start murl, so that what is
   measured is the runner's cost per start, not the tool's. */
#include <stdio.h>

int main(void) {
    fputs("ok\n", stdout);
    return 0;
}
