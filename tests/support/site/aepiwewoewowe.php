<?php
// The site's cache-delete script: records the address it was asked to drop
// as "DEL ADDRESS", byte-exact, through the router's record().
record('DEL ' . (isset($_POST['shanchuurl']) ? $_POST['shanchuurl'] : '(missing)'));
echo 'ok';
