# Fails when a test source uses one of Qt's test macros (QVERIFY, QCOMPARE, QTRY_*, QFAIL, QSKIP, ...).
# They only return from the function they sit in, so inside a GoogleTest body they can never fail a
# test: write EXPECT_*/ASSERT_* and, for a condition reached later, veltra::test::waitUntil.
#   cmake -DROOT=<tests folder> -DSTAMP=<file touched when clean> -P no_qt_test_macros.cmake
file(GLOB_RECURSE sources "${ROOT}/*.cpp" "${ROOT}/*.h")
set(uses "")
foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines REGEX "(^|[^A-Za-z0-9_])Q(VERIFY|COMPARE|TRY|FAIL|SKIP|EXPECT_FAIL)[A-Z0-9_]*[ \t]*\\(")
    foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        string(APPEND uses "\n  ${source}: ${line}")
    endforeach()
endforeach()
if(uses)
    message(FATAL_ERROR "Qt test macros cannot fail a GoogleTest test; use EXPECT_*/ASSERT_* and "
                        "veltra::test::waitUntil instead:${uses}")
endif()
file(TOUCH "${STAMP}")
