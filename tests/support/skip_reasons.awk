# Prints what the tests of a ctest run skipped and why, from ctest's log of the run: a heading,
# then one line `TEST: reason` per skip, sorted; nothing when nothing was skipped. Called as
#   awk -v file=BUILD/Testing/Temporary/LastTest.log.tmp -f skip_reasons.awk
# which tests/CMakeLists.txt has ctest do after every run (CTEST_CUSTOM_POST_TEST).
# A script case reports a skip as `SKIP [CASE] reason`, as may a GoogleTest case that skips
# a part of itself; a GoogleTest case skipped whole as `FILE:LINE: Skipped` followed by the
# message. The log is read with getline, so that a missing log fails no ctest run.
function report(reason) {
    reasons[++count] = test ": " reason
}
BEGIN {
    while ((getline line < file) > 0) {
        if (line ~ /^[0-9]+\/[0-9]+ Test: /) {
            test = substr(line, index(line, ": ") + 2)
            gtest = 0
        } else if (line ~ /^SKIP \[[^]]*\]/) {
            # A case's own name in the brackets repeats the test's: left out.
            part = substr(line, 7, index(line, "]") - 7)
            reason = substr(line, 6)
            if ("." part == substr(test, length(test) - length(part)))
                reason = substr(reason, length(part) + 4)
            report(reason)
        } else if (line ~ /: Skipped$/) {
            gtest = 1
            reason = ""
        } else if (gtest) {
            if (line == "" || line ~ /^\[  SKIPPED \]/ || line == "<end of output>") {
                report(reason == "" ? "(no reason given)" : reason)
                gtest = 0
            } else {
                reason = reason (reason == "" ? "" : " ") line
            }
        }
    }
    if (!count)
        exit
    # Sorted by test name.
    for (i = 2; i <= count; i++)
        for (j = i; j > 1 && reasons[j - 1] > reasons[j]; j--) {
            t = reasons[j]; reasons[j] = reasons[j - 1]; reasons[j - 1] = t
        }
    print "\nWhat the tests skipped, and why:"
    for (i = 1; i <= count; i++)
        print "\t" reasons[i]
}
