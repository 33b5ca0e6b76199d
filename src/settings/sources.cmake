# files of this subsystem: target_sources(morvane_core|morvane_widgets PRIVATE ...)
