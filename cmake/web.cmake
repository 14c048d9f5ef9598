# The page: the ES modules bundled into one plain script beside index.html and
# styles.css, in ${LUMRIK_WEB_DIR}. The shell embeds these three files; the
# browser tests serve the very same ones.
set(LUMRIK_WEB_DIR ${CMAKE_BINARY_DIR}/web)
file(GLOB_RECURSE LUMRIK_WEB_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/core/*.js
  ${CMAKE_SOURCE_DIR}/relay/*.js
  ${CMAKE_SOURCE_DIR}/app/*.js
  ${CMAKE_SOURCE_DIR}/ui/*.js
  ${CMAKE_SOURCE_DIR}/ui/*.css)
set(LUMRIK_WEB_FILES
  ${LUMRIK_WEB_DIR}/index.html
  ${LUMRIK_WEB_DIR}/styles.css
  ${LUMRIK_WEB_DIR}/app.js)
add_custom_command(
  OUTPUT ${LUMRIK_WEB_FILES}
  COMMAND node ${CMAKE_SOURCE_DIR}/scripts/bundle.js
          --out ${LUMRIK_WEB_DIR} --bootstrap "${LUMRIK_BOOTSTRAP}"
  DEPENDS ${LUMRIK_WEB_SOURCES} ${CMAKE_SOURCE_DIR}/shell/index.html
          ${CMAKE_SOURCE_DIR}/scripts/bundle.js
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Bundling the page"
  VERBATIM)
add_custom_target(web ALL DEPENDS ${LUMRIK_WEB_FILES})
