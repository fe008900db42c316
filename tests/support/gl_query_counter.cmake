# fx_gl_query_counter: the GL calls a loaded plugin makes, by kind (see gl_query_counter.h), for
# the ABI tests and fx_output_bench alike: included by both folders, defined once. The binary
# that links it needs ENABLE_EXPORTS.
include_guard(GLOBAL)
add_library(fx_gl_query_counter STATIC ${CMAKE_CURRENT_LIST_DIR}/gl_query_counter.cpp)
target_include_directories(fx_gl_query_counter PUBLIC ${CMAKE_CURRENT_LIST_DIR}
                           PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fx_gl_query_counter PUBLIC ${CMAKE_DL_LIBS} PRIVATE fx_warnings)
