# Convenience targets; the build itself is CMake with Ninja.
BUILD ?= build

.PHONY: all check clean

all:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)
	cmake --build $(BUILD)

check: all
	ctest --test-dir $(BUILD) --output-on-failure -j $$(nproc)

clean:
	rm -rf $(BUILD)
