# The privacy check's neural judge, shared by the privacy curve (tools/) and the privacy test
# (tests/); whichever is configured first defines it.
include_guard(GLOBAL)
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc dnn)
add_library(nebulix_mtcnn_judge STATIC "${CMAKE_SOURCE_DIR}/tools/privacy_curve/mtcnn_judge.cpp")
target_include_directories(nebulix_mtcnn_judge PUBLIC "${CMAKE_SOURCE_DIR}/tools")
target_link_libraries(nebulix_mtcnn_judge PUBLIC opencv_core opencv_imgproc opencv_dnn PRIVATE nebulix_warnings)
