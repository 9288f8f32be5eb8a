# The app of the notification benchmark (bench/notify_bench.py): the shipped
# documents with only the start URL (the benchmark's page on 127.0.0.1:18475),
# restore_last_url, the name and the identifier changed, so that it runs
# beside the other benchmarks' apps without handing over to them. Not part of
# the default build: `make bench` builds the target kivo_bench_notify_app.
kivo_pack_app(kivo_bench_notify_app ${CMAKE_CURRENT_LIST_DIR}/notify-variant
              ${CMAKE_BINARY_DIR}/bench/notify EXCLUDE_FROM_ALL)
