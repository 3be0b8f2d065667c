# Convenience targets; the build itself is CMake with Ninja.
BUILD ?= build

# The Windows build, cross-built with MinGW-w64 (tarquel.exe and the test binary). Its tests
# run under Wine in a prefix of its own inside the build folder, made on the first run.
WINDOWS_BUILD ?= build-windows
WINDOWS_TOOLCHAIN = $(CURDIR)/cmake/x86_64-w64-mingw32.cmake
WINE_PREFIX = $(abspath $(WINDOWS_BUILD))/wineprefix

.PHONY: all check clean windows check-windows

all:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)
	cmake --build $(BUILD)

check: all
	ctest --test-dir $(BUILD) --output-on-failure -j $$(nproc)

windows:
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(WINDOWS_TOOLCHAIN) $(CMAKE_ARGS)
	cmake --build $(WINDOWS_BUILD) --target tarquel tarquel_tests

# The tests that start the program as another process (requests, answers, Squish bases, the
# configuration check), run from the native test binary against tarquel.exe under Wine. Left
# out: the tests of symbolic links, which Wine shows to a Windows program as the files they
# point to (the platform layer's own tests cover Windows' links).
WINDOWS_E2E = ActionsE2eTest.*:AutoEndToEnd.*:NotifyEndToEnd.*:ExampleNode.*:CheckTest.*:Hostile*:NetmailNumbersEndToEnd.*:SquishEndToEnd*:ProgramTest.*:DocConfig*:StoppedRun.*:-HostileLinksEndToEnd.*

# Under Wine, through ctest, the unit tests of the Windows build; then the example node, whose
# answers, configuration, rescan batch and log must be those of the Linux build; then the
# native end-to-end tests against tarquel.exe. Wine as the build found it, headless and quiet;
# a wineserver kept up for the run, so that each start of a program costs some 30 ms instead
# of some 400, and stopped at the end whether the tests pass or not. Wine starts its services
# (services.exe, winedevice.exe, rpcss.exe, ...) with the first program and they keep the
# descriptors that program had for as long as the server lives: they are started here on
# /dev/null, else one would hold a test's output pipe open and ctest would wait for it to end.
# A Windows test that fails is run once more: a test program's connection to the wineserver can
# break under load ("recvmsg: Connection reset by peer", seen once on a busy machine), which is
# Wine's and no test's; a fault of the program fails both times.
check-windows: windows all
	@set -u; \
	wine=$$(sed -n 's/^TARQUEL_WINE:FILEPATH=//p' $(WINDOWS_BUILD)/CMakeCache.txt); \
	wineserver=$$(dirname "$$wine")/wineserver; \
	[ -x "$$wineserver" ] || wineserver=wineserver; \
	export WINEPREFIX=$(WINE_PREFIX) WINEDEBUG=-all; \
	mkdir -p "$$WINEPREFIX"; \
	"$$wineserver" -k 2>/dev/null; "$$wineserver" -w; \
	if [ ! -f "$$WINEPREFIX/system.reg" ]; then \
	  echo "Making the Wine prefix $$WINEPREFIX"; \
	  WINEDLLOVERRIDES="mscoree,mshtml=" "$$wine" wineboot --init </dev/null >/dev/null 2>&1 || exit 1; \
	  "$$wineserver" -w; \
	fi; \
	"$$wineserver" -p || exit 1; \
	"$$wine" wineboot </dev/null >/dev/null 2>&1; \
	status=0; \
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $$(nproc) --repeat until-pass:2 || status=1; \
	tests/windows_example.sh $(BUILD)/tarquel $(WINDOWS_BUILD)/tarquel.exe "$$wine" || status=1; \
	TARQUEL_UNDER_TEST=$(abspath $(WINDOWS_BUILD))/tarquel.exe TARQUEL_UNDER_TEST_EMULATOR="$$wine" \
	  TARQUEL_UNDER_TEST_CRLF=1 $(BUILD)/tarquel_tests --gtest_filter='$(WINDOWS_E2E)' || status=1; \
	"$$wineserver" -k; "$$wineserver" -w; \
	exit $$status

clean:
	rm -rf $(BUILD)
