/* CHECK for the test hosts written in C: a failed condition is reported with
 * its line and counted in `failures`, and the host goes on; main returns
 * nonzero when any failed. Include once, in the host's one source file. */
#ifndef QORTEST_C_CHECK_H
#define QORTEST_C_CHECK_H

#include <stdio.h>

static int failures = 0;
#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                                   \
            ++failures;                                                                                                \
        }                                                                                                              \
    } while (0)

#endif /* QORTEST_C_CHECK_H */
