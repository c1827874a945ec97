<?php
// Reads a run report (the JSON document of --report) strictly and prints
// the facts the tests compare, one a line; exits 1 with the parser's
// message when the document does not parse or lacks a field.
$text = file_get_contents($argv[1]);
if ($text === false) { fwrite(STDERR, "cannot read $argv[1]\n"); exit(1); }
try {
  $r = json_decode($text, true, 64, JSON_THROW_ON_ERROR);
} catch (JsonException $e) {
  fwrite(STDERR, 'not JSON: ' . $e->getMessage() . "\n");
  exit(1);
}
function need($a, $k) {
  if (!is_array($a) || !array_key_exists($k, $a)) {
    fwrite(STDERR, "missing field $k\n");
    exit(1);
  }
  return $a[$k];
}
function show($v) { return $v === null ? 'null' : (is_bool($v) ? ($v ? 'true' : 'false') : (string)$v); }
$iso = '/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$/';
echo 'outcome ', need($r, 'outcome'), "\n";
echo 'mode ', show(need($r, 'mode')), "\n";
echo 'site ', need($r, 'site'), "\n";
echo 'times ', preg_match($iso, need($r, 'started')) && preg_match($iso, need($r, 'finished')) ? 'iso' : 'bad', "\n";
$s = need($r, 'sitemap');
if ($s === null) {
  echo "sitemap null\n";
} else {
  echo 'sitemap ', need($s, 'url'), ' ', need($s, 'message'), ' ', show(need($s, 'status')), ' ',
       need($s, 'addresses'), ' ', show(need($s, 'reason')), "\n";
}
foreach (need($r, 'addresses') as $a) {
  echo 'address ', need($a, 'url'), ' ', show(need($a, 'status')), ' ', need($a, 'message'),
       ' ', is_int(need($a, 'ms')) ? 'ms' : 'bad', "\n";
}
foreach (need($r, 'cache_deletes') as $a) {
  echo 'cache_delete ', need($a, 'url'), ' ', show(need($a, 'status')), ' ', need($a, 'message'), "\n";
}
foreach (need($r, 'columns') as $c) {
  echo 'column ', need($c, 'url'), ' ', need($c, 'pages'), "\n";
}
foreach (need($r, 'failed') as $f) {
  echo 'failed ', need($f, 'kind'), ' ', need($f, 'url'), ' ', need($f, 'message'), "\n";
}
$t = need($r, 'totals');
echo 'totals';
foreach (['addresses', 'failed', 'requests', 'cache_deletes', 'column_pages'] as $k) {
  echo ' ', $k, '=', need($t, $k);
}
echo "\n";
