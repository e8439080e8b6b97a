# A fresh obs configuration for one run, shared by the smoke test and the properties screenshot
# (tools/obs/properties_screenshot.sh): HOME and XDG_CONFIG_HOME under a folder of its own, the
# module installed as a user installs it (plugins/qorkandorvale-obs/bin/64bit/, the plug-in
# beside it), a 160x90 profile "Smoke" and a scene collection "Smoke" whose colour source
# carries the filter. Source it with $module and $plugin set; it makes the folder $work, which
# goes on exit together with the obs started as $obs_pid, and sets $config.
work=$(mktemp -d "${TMPDIR:-/tmp}/qk-obs.XXXXXX")
obs_pid=
cleanup() {
  if [ -n "$obs_pid" ] && kill -0 "$obs_pid" 2>/dev/null; then
    kill "$obs_pid" 2>/dev/null || true
    sleep 1
    kill -9 "$obs_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
config=$XDG_CONFIG_HOME/obs-studio
bin=$config/plugins/qorkandorvale-obs/bin/64bit
mkdir -p "$bin" "$config/basic/scenes" "$config/basic/profiles/Smoke"
cp "$module" "$bin/qorkandorvale-obs.so"
cp "$plugin" "$bin/QorKandorvale.so"

cat > "$config/global.ini" <<'INI'
[General]
FirstRun=true
LastVersion=486539266
EnableAutoUpdates=false
ConfirmOnExit=false

[Basic]
Profile=Smoke
ProfileDir=Smoke
SceneCollection=Smoke
SceneCollectionFile=Smoke
ConfigOnNewProfile=false
INI

cat > "$config/basic/profiles/Smoke/basic.ini" <<'INI'
[General]
Name=Smoke

[Video]
BaseCX=160
BaseCY=90
OutputCX=160
OutputCY=90
FPSType=1
FPSInt=10
INI

cat > "$config/basic/scenes/Smoke.json" <<'JSON'
{
  "name": "Smoke",
  "current_scene": "Scene",
  "current_program_scene": "Scene",
  "scene_order": [{"name": "Scene"}],
  "sources": [
    {
      "id": "color_source_v3",
      "versioned_id": "color_source_v3",
      "name": "Colour",
      "uuid": "6c1d2a64-8a0e-4d2e-9a55-3f0a6e1b2c01",
      "settings": {"color": 4283215696, "width": 160, "height": 90},
      "filters": [
        {
          "id": "qorkandorvale_filter",
          "versioned_id": "qorkandorvale_filter",
          "name": "Qor Kandorvale",
          "uuid": "6c1d2a64-8a0e-4d2e-9a55-3f0a6e1b2c02",
          "settings": {"Mix": 0.8, "bpm": 128.0}
        }
      ]
    },
    {
      "id": "scene",
      "versioned_id": "scene",
      "name": "Scene",
      "uuid": "6c1d2a64-8a0e-4d2e-9a55-3f0a6e1b2c03",
      "settings": {
        "items": [
          {"name": "Colour", "source_uuid": "6c1d2a64-8a0e-4d2e-9a55-3f0a6e1b2c01", "visible": true, "id": 1,
           "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0}}
        ],
        "id_counter": 1
      }
    }
  ]
}
JSON

