#!/usr/bin/env bash
# Pictures of every page of the window, running against the demo plant (a private MariaDB
# server and the simulated plant, with an hour of history), rendered offscreen into
# docs/screenshots/. The plant-state and calibration pages are shown with the density
# selected, so its trend and its calibration curve are in the picture.
#
#   scripts/screenshots.sh [OUT_DIR]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
OUT="${1:-$ROOT/docs/screenshots}"
RUN="$ROOT/.run/screenshots"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target kalvix-screenshots kalvix-plantsim

rm -rf "$RUN"
mkdir -p "$RUN"
# shellcheck source=scripts/lib-plant.sh
source scripts/lib-plant.sh
trap plant_stop EXIT INT TERM

plant_start_database "$RUN/db" >/dev/null
plant_sql "insert into control_vector values (now() - interval 1 hour, 'operator@plant', 1.58, 340)"
# An hour of minute history before the start, so the trend of the density (PLS, selected on
# the plant-state page) and of the water valve has a past: a slow swing with a little noise.
plant_sql "insert into pu_data (RecMoment, PLS, Y_VODA)
  select date_format(now() - interval seq minute, '%Y-%m-%d %H:%i:00'),
         round(1.585 + 0.06 * sin(2 * pi() * seq / 15) + 0.004 * (rand() - 0.5), 4),
         round(40 + 15 * sin(2 * pi() * seq / 10 + 0.3), 2)
  from seq_1_to_60"
INI="$RUN/kalvixsrv.ini"
plant_write_settings "$INI" AverageLen=10 ShowEmulTab=1
plant_start_simulator build/bin "$INI" "$RUN"

# The task stored after the start reaches the task page.
( sleep 8 && plant_sql "insert into control_vector values (now(), 'operator@plant', 1.62, 355)" ) &
TASK_PID=$!
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" build/bin/kalvix-screenshots --config "$INI" --out "$OUT"
# Only the task's sleeper: a bare `wait` would also wait for the simulator, which runs on
# until the exit trap ends it.
wait "$TASK_PID"
