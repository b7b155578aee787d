# Read by ctest after the discovered tests: the heavy ones of each layer get
# the layer's label and "heavy".
foreach(layer unit gl e2e)
  foreach(test IN LISTS ${layer}_heavy_tests)
    set_tests_properties("${test}" PROPERTIES LABELS "${layer};heavy")
  endforeach()
endforeach()
