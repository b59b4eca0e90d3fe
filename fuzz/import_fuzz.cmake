# The model import's fuzzing harness (clang with -DVANTU_FUZZ=ON): import_fuzz feeds the window's
# side of the import (reading the model reader's stream back, then the import's passes) with
# libFuzzer's inputs; import_fuzz_seeds writes its seed corpus, and the target
# import_fuzz_corpus runs it into fuzz/import_corpus of the build folder:
#   ninja -C build import_fuzz_corpus
#   build/fuzz/import_fuzz build/fuzz/import_corpus
add_executable(import_fuzz ${CMAKE_CURRENT_LIST_DIR}/import_fuzz.cpp)
target_compile_options(import_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(import_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(import_fuzz PRIVATE vantu_gui vantu_model_reader nodes vantu_warnings)
# Node procedures are found in the program itself with dlopen(NULL) and dlsym.
set_target_properties(import_fuzz PROPERTIES ENABLE_EXPORTS ON
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)

add_executable(import_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/import_fuzz_seeds.cpp)
target_link_libraries(import_fuzz_seeds PRIVATE vantu_model_reader vantu_warnings)
target_include_directories(import_fuzz_seeds PRIVATE ${PROJECT_SOURCE_DIR}/tests/vantu_gui
    ${PROJECT_SOURCE_DIR}/tests)
set_target_properties(import_fuzz_seeds PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
add_custom_target(import_fuzz_corpus
    COMMAND import_fuzz_seeds ${PROJECT_BINARY_DIR}/fuzz/import_corpus
    DEPENDS import_fuzz_seeds
    COMMENT "Writing the seed corpus of import_fuzz")
