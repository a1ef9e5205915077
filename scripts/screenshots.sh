#!/usr/bin/env bash
# Makes the pictures of the README and docs/ (docs/*.png): builds the program and the
# end-to-end desktop tests that take them along the way, runs those tests (each starts its own
# Xvfb display with icewm and the program itself), and copies their pictures into docs/; with the Windows
# libraries built, the Windows program's and its installer's pictures under Wine too. Not part
# of the test command. Run it again after a change to how a window looks, and look at every picture
# before committing it.
set -euo pipefail
cd "$(dirname "$0")/.."

PICTURES=(window_initial window_input window_complete window_error window_long_answer window_streaming tray_menu
          settings_authentication settings_hotkeys credentials_dialog window_dictation window_cut_off
          credentials_dialog_found window_translation_target)

./scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target user_session_desktop_test app_desktop_test \
  floating_window_answers_desktop_test streaming_answers_desktop_test dictation_desktop_test \
  settings_desktop_test system_tray_desktop_test floating_window_desktop_test \
  translation_target_desktop_test

build=build/default
artifacts="$build/artifacts/app"
for name in "${PICTURES[@]}"; do
  rm -f "$artifacts/$name.png"
done
"$build/tests/desktop/app/user_session_desktop_test"
"$build/tests/desktop/app/app_desktop_test" --gtest_filter='*FirstRunLogin*:*FirstRunFinds*'
"$build/tests/desktop/app/floating_window_answers_desktop_test" \
  --gtest_filter='*Failures*:*LongAnswer*:*CutOff*'
"$build/tests/desktop/app/streaming_answers_desktop_test" --gtest_filter='*ThePartReceived*'
"$build/tests/desktop/app/dictation_desktop_test" --gtest_filter='*VoiceHotkey*'
"$build/tests/desktop/app/translation_target_desktop_test"

"$build/tests/desktop/settings/settings_desktop_test" --gtest_filter='*EveryTab*'
"$build/tests/desktop/system_tray/system_tray_desktop_test" \
  --gtest_filter='*MenuOpenDown*:*MenuInEitherLanguage*'
"$build/tests/desktop/floating_window/floating_window_desktop_test" \
  --gtest_filter='*StatesInEitherLanguage*'

mkdir -p docs
for name in "${PICTURES[@]}"; do
  cp "$artifacts/$name.png" "docs/$name.png"
  echo "docs/$name.png: $(stat -c %s "docs/$name.png") bytes"
done
cp "$build/artifacts/settings/settings_provider_keys_own_servers.png" docs/
cp "$build/artifacts/settings/settings_general_zh_CN.png" docs/
echo "docs/settings_general_zh_CN.png: $(stat -c %s docs/settings_general_zh_CN.png) bytes"
cp "$build/artifacts/system_tray/system_tray_menu_own_provider.png" docs/tray_models.png
# The Chinese interface: a failure in the window, and the tray's menu.
cp "$build/artifacts/floating_window/floating_window_zh_CN_error.png" docs/window_error_zh_CN.png
cp "$build/artifacts/system_tray/system_tray_menu_zh_CN.png" docs/tray_menu_zh_CN.png
echo "docs/settings_provider_keys_own_servers.png:" \
  "$(stat -c %s docs/settings_provider_keys_own_servers.png) bytes"

# The Windows program under Wine: the program run saves the screen along the way; the floating
# window (placed at the pointer, the middle of the screen) and the settings dialog are cut out.
if ./scripts/build_windows_deps.sh --check; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows
  shots="$(mktemp -d)"
  DORVELLA_SCREENSHOT_DIR="$shots" ctest --preset windows
  convert "$shots/windows_floating_window.bmp" -crop 580x240+650+500 +repage \
    docs/windows_floating_window.png
  convert "$shots/windows_settings.bmp" -crop 810x610+225+190 +repage docs/windows_settings.png
  convert "$shots/windows_credentials_dialog.bmp" -crop 504x668+387+200 +repage \
    docs/windows_credentials_dialog.png
  # The installer's and the uninstaller's pages, in the middle of the screen.
  convert "$shots/installer_components.bmp" -crop 590x370+345+335 +repage \
    docs/windows_installer_components.png
  convert "$shots/uninstaller_components.bmp" -crop 590x370+345+335 +repage \
    docs/windows_uninstaller_components.png
  rm -rf "$shots"
  for name in windows_floating_window windows_settings windows_credentials_dialog \
    windows_installer_components windows_uninstaller_components; do
    echo "docs/$name.png: $(stat -c %s "docs/$name.png") bytes"
  done
else
  echo "The Windows pictures are skipped: the Windows libraries are not built" \
    "(./scripts/build_windows_deps.sh)"
fi
