# Copies the rendered icon set into the hicolor theme's layout.
foreach(pair "16;icon_16x16.png" "32;icon_32x32.png" "64;icon_32x32@2x.png" "128;icon_128x128.png"
             "256;icon_256x256.png" "512;icon_512x512.png")
  list(GET pair 0 size)
  list(GET pair 1 name)
  file(MAKE_DIRECTORY ${HICOLOR}/${size}x${size}/apps)
  file(COPY_FILE ${ICONSET}/${name} ${HICOLOR}/${size}x${size}/apps/com.orvel.ai.mac.png)
endforeach()
