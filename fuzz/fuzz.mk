# The libFuzzer targets: every fuzz/*_fuzz.cpp linked with the core sources
# (src/json, src/package), all under ASan and UBSan. Run through
# fuzz/build.sh. The core objects carry coverage instrumentation only; the
# targets bring libFuzzer's main.
CXX ?= clang++
SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
CXXFLAGS := -std=c++17 -O1 -g $(SANITIZE) -Isrc -Ifuzz
OUT := fuzz/out
CORE := $(sort $(wildcard src/json/*.cpp src/package/*.cpp))
CORE_OBJS := $(CORE:%.cpp=$(OUT)/obj/%.o)
TARGETS := $(patsubst fuzz/%.cpp,$(OUT)/%,$(sort $(wildcard fuzz/*_fuzz.cpp)))

all: $(TARGETS)

$(OUT)/%_fuzz: $(OUT)/obj/fuzz/%_fuzz.o $(CORE_OBJS)
	$(CXX) $(CXXFLAGS) -fsanitize=fuzzer $^ -o $@

$(OUT)/obj/fuzz/%.o: fuzz/%.cpp
	@mkdir -p $(dir $@)
	$(CXX) $(CXXFLAGS) -fsanitize=fuzzer -MMD -MP -c $< -o $@

$(OUT)/obj/%.o: %.cpp
	@mkdir -p $(dir $@)
	$(CXX) $(CXXFLAGS) -fsanitize=fuzzer-no-link -MMD -MP -c $< -o $@

.PHONY: all
-include $(CORE_OBJS:.o=.d) $(TARGETS:$(OUT)/%=$(OUT)/obj/fuzz/%.d)
