// Writes a page from the template: the glue inlined, and the program either as a script
// beside the page or, for the single file, inlined whole (its wasm is already inside).
// usage: node write_page.js TEMPLATE GLUE PROGRAM.js OUTPUT.html (src|inline) [ICON.png]
'use strict';
const fs = require('fs');
const path = require('path');

const [template, glue, program, output, mode, icon] = process.argv.slice(2);
if (!output || (mode !== 'src' && mode !== 'inline')) {
  console.error('usage: write_page.js TEMPLATE GLUE PROGRAM.js OUTPUT.html (src|inline) [ICON.png]');
  process.exit(2);
}
const inlineScript = (text, name) => {
  // The HTML parser ends a script at the first "</script"; none may be inside.
  if (/<\/script/i.test(text)) {
    console.error(`write_page.js: ${name} contains "</script"`);
    process.exit(1);
  }
  return text;
};
let page = fs.readFileSync(template, 'utf8');
// Replacement by function: "$" in the scripts must stay as it is.
page = page.replace('/*GLUE*/', () => inlineScript(fs.readFileSync(glue, 'utf8'), glue));
const programTag = mode === 'src'
  ? `<script src="${path.basename(program)}"></script>`
  : `<script>\n${inlineScript(fs.readFileSync(program, 'utf8'), program)}\n</script>`;
page = page.replace('/*PROGRAM*/', () => programTag);
// The icon inside the page too, so the single file carries it.
const iconTag = icon ? `<link rel="icon" type="image/png" href="data:image/png;base64,${fs.readFileSync(icon).toString('base64')}">` : '';
page = page.replace('<!--ICON-->', () => iconTag);
fs.writeFileSync(output + '.tmp', page);
fs.renameSync(output + '.tmp', output);
