# The two commands of the README. Both install missing packages first.
BUILD ?= build
JOBS ?= $(shell nproc)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")

.PHONY: all deps configure build test demo format clean

all: build

deps:
	@tools/install-deps

configure: deps
	@if [ ! -f $(BUILD)/CMakeCache.txt ]; then cmake -S . -B $(BUILD) -G "$(GENERATOR)" $(CMAKE_ARGS); fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	$(BUILD)/bin/kalohost2017 demo $(BUILD)/plugins
	@mkdir -p out
	$(BUILD)/bin/kalohost2017 build $(BUILD)/plugins scenes/animated.json out/animated.kscn > /dev/null
	$(BUILD)/bin/kalohost2017 transforms $(BUILD)/plugins out/animated.kscn 0 15
	$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/materials.json -o out/materials.png -o out/materials.exr
	@for y in 2014 2015 2016; do [ -x $(BUILD)/bin/kalohost$$y ] && $(BUILD)/bin/kalohost$$y list $(BUILD)/plugins; done; true
	$(BUILD)/bin/kalopluginls $(BUILD)/pluginmanager/fixtures/demo

# The tree's one style (.clang-format) over every C++ file we own.
format: deps
	@tools/format

clean:
	rm -rf $(BUILD)
