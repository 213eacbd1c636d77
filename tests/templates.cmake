# Card area templates: BMP reading and the four template slots of the window.
cardtool_add_test(tst_bmpfile SOURCES tst_bmpfile.cpp bmpfixtures.h)
cardtool_add_test(tst_templates SOURCES tst_templates.cpp bmpfixtures.h)
cardtool_add_test(tst_sharedstore SOURCES tst_sharedstore.cpp bmpfixtures.h)
# What the previews cost with hostile files in the slots and tiny divisors: the window opens
# in a child process that reports its open time and peak resident memory.
find_package(ZLIB REQUIRED)
cardtool_add_test(tst_templatecost SOURCES tst_templatecost.cpp bmpfixtures.h
                  support/hostileimages.h LIBS ZLIB::ZLIB)
