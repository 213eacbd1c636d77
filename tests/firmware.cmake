# Firmware page end to end: the window, the real libusb and the virtual printer.
cardtool_add_test(tst_firmware USB SOURCES tst_firmware.cpp)
# The S-record check of firmware files, cross-checked against srecord's srec_cat.
cardtool_add_test(tst_srecord)
