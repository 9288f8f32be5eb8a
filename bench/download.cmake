# The app of the download benchmark (bench/download_bench.py): the shipped
# documents with only the start URL (the benchmark's page on 127.0.0.1:18473),
# restore_last_url, the name and the identifier changed, so that it runs
# beside the other benchmarks' app without handing over to it. Not part of
# the default build: `make bench` builds the target kivo_bench_download_app.
kivo_pack_app(kivo_bench_download_app ${CMAKE_CURRENT_LIST_DIR}/download-variant
              ${CMAKE_BINARY_DIR}/bench/download EXCLUDE_FROM_ALL)
