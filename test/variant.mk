# The addon built from src/ with extra compiler flags into $(OUT)/pkgdoc.node,
# for the test-only builds (host faults, sanitizers), with the test-only
# sources of $(EXTRA) beside it. Run through test/variant.sh, which finds the
# Node headers.
SRCS := $(sort $(wildcard src/json/*.cpp src/package/*.cpp src/binding/*.cpp)) $(EXTRA)
OBJS := $(SRCS:%.cpp=$(OUT)/obj/%.o)
CXXFLAGS := -std=c++17 -fPIC -fvisibility=hidden -Wall -Wextra -DNAPI_VERSION=8 \
	-Isrc -I$(NODE_INCLUDE) $(FLAGS)

# Linked aside and renamed, so that a process loading the addon never sees
# half a file.
$(OUT)/pkgdoc.node: $(OBJS)
	$(CXX) -shared $(CXXFLAGS) -o $@.tmp $(OBJS)
	mv -f $@.tmp $@

# Objects are rebuilt when the flags change, not only when sources do.
$(OUT)/flags: FORCE
	@mkdir -p $(OUT)
	@echo '$(CXX) $(CXXFLAGS)' | cmp -s - $@ || echo '$(CXX) $(CXXFLAGS)' > $@

$(OUT)/obj/%.o: %.cpp $(OUT)/flags
	@mkdir -p $(dir $@)
	$(CXX) $(CXXFLAGS) -MMD -MP -c $< -o $@

FORCE:
.PHONY: FORCE
-include $(OBJS:.o=.d)
