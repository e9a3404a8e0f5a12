// Every line of ours in the host log starts with this prefix.
#pragma once

#define NEBULIX_LOG_PREFIX "[Nebulix YOLO26] "
