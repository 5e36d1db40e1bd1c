# The win32-x64 addon cross-compiled with MinGW-w64 into $(OUT)/pkgdoc.node:
# libstdc++ and libgcc linked in, the Node-API imported through a delay-load
# library bound to the hosting process (src/binding/win32/delay_load.cpp).
# Run through tools/build-win32.sh, which finds the Node headers.
CXX := x86_64-w64-mingw32-g++
DLLTOOL := x86_64-w64-mingw32-dlltool
SRCS := $(sort $(wildcard src/json/*.cpp src/package/*.cpp src/binding/*.cpp)) src/binding/win32/delay_load.cpp
OBJS := $(SRCS:%.cpp=$(OUT)/obj/%.o)
CXXFLAGS := -std=c++17 -O3 -Wall -Wextra -DNAPI_VERSION=8 -DBUILDING_NODE_EXTENSION \
	-Isrc -I$(NODE_INCLUDE)

$(OUT)/pkgdoc.node: $(OBJS) $(OUT)/node.delay.a
	$(CXX) -shared -s -static-libgcc -static-libstdc++ -o $@.tmp $(OBJS) $(OUT)/node.delay.a
	mv -f $@.tmp $@

# Every Node-API function the headers declare, as exports of "node.exe".
$(OUT)/node.def: $(NODE_INCLUDE)/js_native_api.h $(NODE_INCLUDE)/node_api.h
	@mkdir -p $(OUT)
	node tools/node-api-def.js $^ > $@

$(OUT)/node.delay.a: $(OUT)/node.def
	$(DLLTOOL) --input-def $< --dllname node.exe --output-delaylib $@

$(OUT)/obj/%.o: %.cpp
	@mkdir -p $(dir $@)
	$(CXX) $(CXXFLAGS) -MMD -MP -c $< -o $@

-include $(OBJS:.o=.d)
