# The apps of the find benchmark (bench/find_bench.py): the benchmark
# documents with find in page on (bench/find-variant), packed onto the
# runtime and onto the runtime without page scripts, so that the heavy
# page shows what the whole bundle, find included, costs. Not part of the
# default build: `make bench` builds the target kivo_bench_find_apps.
set(bench_find_variant ${CMAKE_CURRENT_LIST_DIR}/find-variant)
kivo_pack_app(kivo_bench_find_app ${bench_find_variant} ${CMAKE_BINARY_DIR}/bench/find EXCLUDE_FROM_ALL)
kivo_pack_app(kivo_bench_find_app_plain ${bench_find_variant} ${CMAKE_BINARY_DIR}/bench/find/plain
              RUNTIME kivo_runtime_plain EXCLUDE_FROM_ALL)
add_custom_target(kivo_bench_find_apps DEPENDS kivo_bench_find_app kivo_bench_find_app_plain)
