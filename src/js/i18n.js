// Message table, language choice and the static texts of the window document.
// French is the default and the fallback for any key missing in another language.

export const LANGS = { fr: 'Français', en: 'English' };

export const LANG_KEY = 'velnorpdf.lang';

const fr = {
  // Common dialog words
  close: 'Fermer',
  confirm: 'Confirmer',
  ok: 'OK',
  cancel: 'Annuler',
  info: 'Information',
  error: 'Erreur',
  errorDetail: 'Détail : {msg}',
  continue: 'Continuer',
  apply: 'Appliquer',
  yes: 'Oui',
  no: 'Non',
  delete: 'Supprimer',
  duplicate: 'Dupliquer',
  copy: 'Copier',
  paste: 'Coller',
  clear: 'Effacer',

  // Document commands and the new-document dialog
  open: 'Ouvrir…',
  newDoc: 'Nouveau document…',
  newDocName: 'Nouveau document',
  welcomeNew: 'Créer un document vierge',
  pageFormat: 'Format',
  orientation: 'Orientation',
  portrait: 'Portrait',
  landscape: 'Paysage',
  pagesToCreate: 'Nombre de pages',
  create: 'Créer',
  save: 'Enregistrer',
  saveAs: 'Enregistrer sous…',
  saveFlat: 'Enregistrer une copie aplatie…',
  print: 'Imprimer',
  closeDoc: 'Fermer le document',

  // History, navigation, zoom and search
  undo: 'Annuler',
  redo: 'Rétablir',
  prev: 'Page précédente',
  next: 'Page suivante',
  zoomIn: 'Zoom avant',
  zoomOut: 'Zoom arrière',
  zoom: 'Zoom',
  fitWidth: 'Largeur de page',
  fitPage: 'Page entière',
  actualSize: 'Taille réelle',
  menu: 'Menu',
  sidebar: 'Panneau latéral',
  sidebarResize: 'Largeur du panneau latéral (glisser, ou flèches gauche et droite)',
  search: 'Rechercher',
  searchPh: 'Rechercher…',
  searchPrev: 'Résultat précédent',
  searchNext: 'Résultat suivant',
  noMatch: 'Aucun résultat',
  searchProgress: '{count} · p. {n}/{total}…',
  searchProgressTitle: 'Recherche en cours : page {n} sur {total} (Échap pour arrêter)',
  navigate: 'Page précédente / suivante',
  firstPage: 'Première page',
  lastPage: 'Dernière page',
  pageOfCount: 'Page {n} sur {count}',
  pageField: 'Numéro de page (sur {count})',

  // Sidebar and status bar
  tabPages: 'Pages',
  tabOutline: 'Signets',
  tabComments: 'Annotations',
  noOutline: 'Ce document ne contient pas de signets.',
  noComments: 'Aucune annotation pour le moment.',
  pageN: 'Page {n}',
  nSelected: '{n} sélectionnée(s)',

  // Welcome screen and window chrome
  welcomeTitle: 'Ouvrez ou créez un PDF pour commencer',
  welcomeDrop: 'Glissez-déposez un fichier PDF ici, ou',
  welcomeOpen: 'Choisir un fichier',
  welcomeFeatures: 'Créer · Lire · Annoter · Modifier le texte · Signer · Remplir les formulaires · Réorganiser, fusionner et extraire des pages',
  recent: 'Fichiers récents',
  dropHere: 'Déposez le PDF pour l’ouvrir',
  unsaved: 'Modifié',

  // Opening, saving and printing messages
  passwordTitle: 'Document protégé',
  passwordAsk: 'Ce document est protégé par un mot de passe.',
  passwordWrong: 'Mot de passe incorrect, réessayez.',
  unsavedTitle: 'Modifications non enregistrées',
  unsavedBody: 'Voulez-vous enregistrer les modifications apportées à « {name} » ?',
  dontSave: 'Ne pas enregistrer',
  notPdf: '« {name} » n’est pas un fichier PDF valide.',
  opening: 'Ouverture de {name}…',
  openError: 'Impossible d’ouvrir le fichier : {msg}',
  openNoPages: 'le document ne contient aucune page.',
  openStalled: 'sa lecture n’avançait plus et a été arrêtée ; le fichier est peut-être endommagé.',
  errInvalidPdf: 'le fichier est endommagé ou n’est pas un PDF.',
  errMissingPdf: 'le fichier est introuvable.',
  errResponse: 'le serveur n’a pas envoyé le fichier.',
  errPassword: 'le mot de passe manque ou est incorrect.',
  errDamaged: 'une partie du fichier est endommagée et ne peut pas être lue.',
  errEncrypted: 'le fichier est protégé d’une façon qui ne peut pas être lue ici.',
  errOutputUnreadable: 'le fichier produit ne se relit pas, rien n’a été écrit.',
  pageFailed: 'Cette page n’a pas pu être affichée',
  saving: 'Enregistrement…',
  saveAsSuffix: '-modifie',
  flatSuffix: '-aplati',
  savePrepared: 'Enregistrement — page {n}/{count} préparée…',
  saveReading: 'Enregistrement — relecture du fichier…',
  saveChecked: 'Enregistrement — page {n}/{count} vérifiée…',
  saveWriting: 'Enregistrement — écriture du fichier…',
  saved: 'Document enregistré ({size})',
  savedProtected: 'Document enregistré, protégé par son mot de passe ({size})',
  flatSaved: 'Copie aplatie enregistrée ({size})',
  flatSavedProtected: 'Copie aplatie enregistrée, protégée par le mot de passe du document ({size})',
  saveError: 'Échec de l’enregistrement : {msg}',
  extracted: '{n} page(s) extraite(s)',
  extractedProtected: '{n} page(s) extraite(s), protégée(s) par le mot de passe du document',
  preparingPrint: 'Préparation de l’impression…',
  printError: 'Impression impossible : {msg}',
  rasterWarn: 'Certaines pages ne peuvent pas être réécrites telles quelles et seront converties en images : leur texte, leurs signets et leurs champs de formulaire ne seront pas conservés.',
  charsReplaced: '{n} caractère(s) non pris en charge par les polices disponibles ont été remplacés par « ? ».',
  redactWarn: 'Les pages caviardées seront converties en image : le contenu masqué sera définitivement supprimé (le texte de ces pages ne sera plus sélectionnable).',
  redactChecked: 'Caviardage vérifié : rien de ce qui était sous les cadres noirs ne reste dans le fichier enregistré.',
  quotedWord: '« {msg} »',
  redactLeaked: 'du texte caché sous les cadres noirs se trouve encore dans le fichier, rien n’a été écrit ({msg}).',

  // Page organisation
  cantDeleteAll: 'Un document doit contenir au moins une page.',
  deletePagesConfirm: 'Supprimer {n} pages ?',
  blankPage: 'Page vierge',
  insertPdf: 'Insérer un PDF…',
  insertWhere: 'Où insérer les {n} page(s) de « {name} » ?',
  atStart: 'Au début',
  afterCurrent: 'Après la page actuelle',
  atEnd: 'À la fin',
  inserted: '{n} page(s) insérée(s)',
  rotateLeft: 'Pivoter à gauche',
  rotateRight: 'Pivoter à droite',
  insertBlankBefore: 'Page vierge avant',
  insertBlankAfter: 'Insérer une page vierge',
  duplicatePages: 'Dupliquer',
  extractPages: 'Extraire ({n}) en PDF…',
  exportXfdf: 'Exporter les annotations (XFDF)…',
  importXfdf: 'Importer des annotations (XFDF)…',
  xfdfExported: '{n} annotation(s) exportée(s)',
  xfdfExportedLeftOut: '{n} annotation(s) exportée(s), {count} non exportable(s) (images, effaceurs, caviardages, textes modifiés)',
  xfdfNothing: 'Ce document n’a aucune annotation à exporter en XFDF.',
  xfdfImported: '{n} annotation(s) importée(s)',
  xfdfImportedSkipped: '{n} annotation(s) importée(s), {count} ignorée(s) : {msg}.',
  xfdfWhyKind: '{n} de type inconnu',
  xfdfWhyInvalid: '{n} illisible(s)',
  xfdfWhyPage: '{n} sur une page absente du document',
  xfdfEmpty: 'Ce fichier ne contient aucune annotation.',
  xfdfRejected: 'Ce fichier d’annotations n’a pas été importé : {msg}. Le document n’a pas changé.',
  xfdfTooLarge: 'il dépasse {n} Mo',
  xfdfTooMany: 'il contient plus de {n} annotations',
  xfdfMalformed: 'ce n’est pas un fichier XML valide',
  xfdfNotXfdf: 'ce n’est pas un fichier XFDF',
  selectAllPages: 'Tout sélectionner',
  deletePages: 'Supprimer ({n})',
  extractShort: 'Extraire les pages sélectionnées…',
  movePageUp: 'Déplacer vers le haut',
  movePageDown: 'Déplacer vers le bas',

  // Tool names
  tool_select: 'Sélection',
  tool_hand: 'Main',
  tool_edittext: 'Modifier le texte',
  tool_text: 'Zone de texte',
  tool_highlight: 'Surligneur',
  tool_ink: 'Dessin à main levée',
  tool_rect: 'Rectangle',
  tool_ellipse: 'Ellipse',
  tool_line: 'Ligne',
  tool_arrow: 'Flèche',
  tool_note: 'Note',
  tool_whiteout: 'Effaceur (blanc)',
  tool_redact: 'Caviarder',
  tool_stamp: 'Tampon',
  tool_image: 'Image',
  tool_signature: 'Signature',
  tool_replace: 'Texte modifié',
  annot_Underline: 'Soulignement',
  annot_StrikeOut: 'Texte barré',
  annot_Squiggly: 'Soulignement ondulé',
  annot_Polygon: 'Polygone',
  annot_PolyLine: 'Ligne brisée',
  annot_Caret: 'Marque d’insertion',
  annot_FileAttachment: 'Pièce jointe',
  annot_Sound: 'Son',
  annot_Redact: 'Caviardage proposé',
  annot_other: 'Annotation',

  // Tool hints
  hint_select: 'Cliquez une annotation pour la sélectionner, double-cliquez pour modifier son texte. Sélectionnez le texte du PDF pour le copier.',
  hint_selectBare: 'Sélectionnez le texte du PDF pour le copier, ou choisissez un outil pour annoter.',
  hint_hand: 'Faites glisser pour déplacer la page.',
  hint_edittext: 'Cliquez sur une ligne de texte du PDF pour la réécrire. Entrée pour valider, Échap pour annuler.',
  hint_text: 'Cliquez où placer le texte. Ctrl+Entrée pour valider.',
  hint_highlight: 'Tracez un rectangle sur le texte à surligner.',
  hint_ink: 'Dessinez librement sur la page.',
  hint_rect: 'Tracez un rectangle (Maj = carré).',
  hint_ellipse: 'Tracez une ellipse (Maj = cercle).',
  hint_line: 'Tracez une ligne (Maj = 45°).',
  hint_arrow: 'Tracez une flèche (Maj = 45°).',
  hint_note: 'Cliquez pour ajouter une note.',
  hint_whiteout: 'Tracez une zone à recouvrir de blanc.',
  hint_redact: 'Tracez une zone à caviarder : son contenu sera supprimé à l’enregistrement.',
  hint_stamp: 'Cliquez sur la page pour placer le tampon.',

  // Properties bar
  propsIdle: 'Choisissez un outil ou sélectionnez une annotation pour modifier ses propriétés.',
  color: 'Couleur',
  stroke: 'Contour',
  fill: 'Remplir',
  fillColor: 'Fond',
  thickness: 'Épaisseur',
  opacity: 'Opacité',
  font: 'Police',
  size: 'Taille',
  bold: 'Gras',
  background: 'Fond',
  customColor: 'Couleur personnalisée',
  linkOut: 'Lien vers {name}',
  linkInside: 'Lien vers un autre endroit du document',
  chooseStamp: 'Choisir un tampon',
  editText: 'Modifier le texte',
  redactNote: 'Le contenu sous les zones noires sera supprimé définitivement à l’enregistrement (la page est aplatie).',

  // Stamps and images
  stampApproved: 'APPROUVÉ',
  stampDraft: 'BROUILLON',
  stampConfidential: 'CONFIDENTIEL',
  stampReceived: 'REÇU',
  stampRejected: 'REFUSÉ',
  stampCopy: 'COPIE',
  stampPaid: 'PAYÉ',
  stampSeenOn: 'VU LE',
  customStamp: 'Tampon personnalisé…',
  stampPlaceholder: 'Texte du tampon',
  clickToPlace: 'Cliquez sur la page pour placer le tampon',
  imagePlaced: 'Déplacez et redimensionnez avec les poignées',
  clickToPlaceImage: 'Cliquez sur la page pour la placer (Entrée : au milieu de la vue, Échap : annuler)',
  placeCancelled: 'Rien n’a été placé',
  imageError: 'Image illisible : {msg}',

  // Signature dialog, notes and text editing
  signature: 'Signature',
  sigDraw: 'Dessiner',
  sigType: 'Saisir',
  sigImage: 'Importer',
  sigSaved: 'Enregistrées',
  sigNamePh: 'Votre nom',
  sigPick: 'Choisir une image…',
  sigImageHint: 'PNG avec fond transparent recommandé.',
  sigRemember: 'Mémoriser cette signature sur cet ordinateur',
  sigPlace: 'Placer la signature',
  sigEmpty: 'Dessinez, saisissez ou importez une signature d’abord.',
  sigError: 'Impossible de placer la signature : {msg}',
  noteTitle: 'Note',
  notePlaceholder: 'Votre commentaire…',
  editTextHint: 'Aucun texte modifiable à cet endroit (document scanné ?). Utilisez l’effaceur + une zone de texte.',
  editTextMiss: 'Cliquez sur une ligne de texte pour la modifier',

  // Document properties
  properties: 'Propriétés du document',
  metaTitle: 'Titre',
  metaAuthor: 'Auteur',
  metaSubject: 'Sujet',
  metaKeywords: 'Mots-clés',
  fileName: 'Fichier',
  location: 'Emplacement',
  fileSize: 'Taille',
  sizeKB: '{n} Ko',
  sizeMB: '{n} Mo',
  pageCount: 'Pages',
  pageSize: 'Format (page actuelle)',
  pdfVersion: 'Version PDF',
  creator: 'Application',
  producer: 'Producteur PDF',
  created: 'Création',
  modified: 'Modification',
  encrypted: 'Chiffré',

  // Main menu, display modes, shortcuts and about box
  presentation: 'Mode présentation',
  nightMode: 'Mode lecture nuit',
  theme_system: 'Thème : système',
  theme_light: 'Thème : clair',
  theme_dark: 'Thème : sombre',
  themeChoice_system: 'Système',
  themeChoice_light: 'Clair',
  themeChoice_dark: 'Sombre',
  language: 'Langue',
  languageItem: 'Langue : {name}',
  shortcuts: 'Raccourcis clavier',
  shiftHint: 'Contraindre (carré, 45°, proportions)',
  escHint: 'Désélectionner / quitter l’outil',
  keyDrawHint: 'Utiliser l’outil actif au milieu de la page visible',
  keyMoveHint: 'Déplacer la sélection (Maj : par 10 points)',
  keyResizeHint: 'Redimensionner la sélection',
  // Key names as printed on the keyboards of each language
  key_shift: 'Maj',
  key_wheel: 'molette',
  key_home: 'Début',
  key_end: 'Fin',
  key_space: 'Espace',
  key_del: 'Suppr',
  key_enter: 'Entrée',
  key_arrows: 'Flèches',
  key_esc: 'Échap',
  about: 'À propos',
  aboutBody: 'Lecteur et éditeur PDF portable, gratuit et sans publicité, proposé par Velnor. Vos fichiers restent sur votre ordinateur : rien n’est envoyé sur Internet.',

  // Installable web app and sharing
  updateReady: 'Une nouvelle version de Velnor PDF est disponible.',
  reload: 'Recharger',
  installApp: 'Installer l’application',
  installed: 'Velnor PDF est installé : retrouvez-le sur votre écran d’accueil ou votre bureau.',
  installWhy: 'Ajoutez Velnor PDF à votre écran d’accueil ou à votre bureau : il s’ouvre comme une application, en plein écran, et fonctionne même hors connexion.',
  share: 'Partager…',
  shareError: 'Partage impossible : {msg}',

  // Installation steps: one text, steps separated by "|"
  installIOS: 'Dans Safari, touchez le bouton Partager (carré avec une flèche)|Choisissez « Sur l’écran d’accueil »|Touchez « Ajouter » : l’icône Velnor PDF apparaît sur votre écran d’accueil',
  installGeneric: 'Ouvrez le menu du navigateur (⋮ ou …)|Choisissez « Installer l’application » ou « Ajouter à l’écran d’accueil »|Confirmez : l’icône Velnor PDF apparaît sur votre écran d’accueil ou votre bureau',
};

const en = {
  // Common dialog words
  close: 'Close',
  confirm: 'Confirm',
  ok: 'OK',
  cancel: 'Cancel',
  info: 'Information',
  error: 'Error',
  errorDetail: 'Details: {msg}',
  continue: 'Continue',
  apply: 'Apply',
  yes: 'Yes',
  no: 'No',
  delete: 'Delete',
  duplicate: 'Duplicate',
  copy: 'Copy',
  paste: 'Paste',
  clear: 'Clear',

  // Document commands and the new-document dialog
  open: 'Open…',
  newDoc: 'New document…',
  newDocName: 'New document',
  welcomeNew: 'Create a blank document',
  pageFormat: 'Size',
  orientation: 'Orientation',
  portrait: 'Portrait',
  landscape: 'Landscape',
  pagesToCreate: 'Number of pages',
  create: 'Create',
  save: 'Save',
  saveAs: 'Save as…',
  saveFlat: 'Save a flattened copy…',
  print: 'Print',
  closeDoc: 'Close document',

  // History, navigation, zoom and search
  undo: 'Undo',
  redo: 'Redo',
  prev: 'Previous page',
  next: 'Next page',
  zoomIn: 'Zoom in',
  zoomOut: 'Zoom out',
  zoom: 'Zoom',
  fitWidth: 'Fit width',
  fitPage: 'Fit page',
  actualSize: 'Actual size',
  menu: 'Menu',
  sidebar: 'Sidebar',
  sidebarResize: 'Sidebar width (drag, or left and right arrows)',
  search: 'Search',
  searchPh: 'Search…',
  searchPrev: 'Previous match',
  searchNext: 'Next match',
  noMatch: 'No match',
  searchProgress: '{count} · p. {n}/{total}…',
  searchProgressTitle: 'Searching: page {n} of {total} (Escape to stop)',
  navigate: 'Previous / next page',
  firstPage: 'First page',
  lastPage: 'Last page',
  pageOfCount: 'Page {n} of {count}',
  pageField: 'Page number (of {count})',

  // Sidebar and status bar
  tabPages: 'Pages',
  tabOutline: 'Bookmarks',
  tabComments: 'Annotations',
  noOutline: 'This document has no bookmarks.',
  noComments: 'No annotations yet.',
  pageN: 'Page {n}',
  nSelected: '{n} selected',

  // Welcome screen and window chrome
  welcomeTitle: 'Open or create a PDF to get started',
  welcomeDrop: 'Drag and drop a PDF file here, or',
  welcomeOpen: 'Choose a file',
  welcomeFeatures: 'Create · Read · Annotate · Edit text · Sign · Fill forms · Reorder, merge and extract pages',
  recent: 'Recent files',
  dropHere: 'Drop the PDF to open it',
  unsaved: 'Modified',

  // Opening, saving and printing messages
  passwordTitle: 'Protected document',
  passwordAsk: 'This document is password protected.',
  passwordWrong: 'Wrong password, try again.',
  unsavedTitle: 'Unsaved changes',
  unsavedBody: 'Do you want to save the changes made to “{name}”?',
  dontSave: 'Don’t save',
  notPdf: '“{name}” is not a valid PDF file.',
  opening: 'Opening {name}…',
  openError: 'Could not open the file: {msg}',
  openNoPages: 'the document has no pages.',
  openStalled: 'reading it made no progress for too long and was stopped; the file may be damaged.',
  errInvalidPdf: 'the file is damaged or is not a PDF.',
  errMissingPdf: 'the file could not be found.',
  errResponse: 'the server did not send the file.',
  errPassword: 'the password is missing or wrong.',
  errDamaged: 'part of the file is damaged and cannot be read.',
  errEncrypted: 'the file is protected in a way that cannot be read here.',
  errOutputUnreadable: 'the file built does not read back, so nothing was written.',
  pageFailed: 'This page could not be displayed',
  saving: 'Saving…',
  saveAsSuffix: '-modified',
  flatSuffix: '-flattened',
  savePrepared: 'Saving — page {n}/{count} prepared…',
  saveReading: 'Saving — reading the file back…',
  saveChecked: 'Saving — page {n}/{count} checked…',
  saveWriting: 'Saving — writing the file…',
  saved: 'Document saved ({size})',
  savedProtected: 'Document saved, protected by its password ({size})',
  flatSaved: 'Flattened copy saved ({size})',
  flatSavedProtected: 'Flattened copy saved, protected by the document’s password ({size})',
  saveError: 'Save failed: {msg}',
  extracted: '{n} page(s) extracted',
  extractedProtected: '{n} page(s) extracted, protected by the document’s password',
  preparingPrint: 'Preparing print…',
  printError: 'Could not print: {msg}',
  rasterWarn: 'Some pages cannot be written as they are and will be converted to images: their text, bookmarks and form fields are not kept.',
  charsReplaced: '{n} character(s) not supported by the available fonts were replaced by “?”.',
  redactWarn: 'Redacted pages will be converted to images: the hidden content is permanently removed (text on those pages will no longer be selectable).',
  redactChecked: 'Redaction checked: nothing under the black boxes remains in the saved file.',
  quotedWord: '“{msg}”',
  redactLeaked: 'text hidden under the black boxes is still in the file, so nothing was written ({msg}).',

  // Page organisation
  cantDeleteAll: 'A document needs at least one page.',
  deletePagesConfirm: 'Delete {n} pages?',
  blankPage: 'Blank page',
  insertPdf: 'Insert PDF…',
  insertWhere: 'Where should the {n} page(s) of “{name}” go?',
  atStart: 'At the start',
  afterCurrent: 'After current page',
  atEnd: 'At the end',
  inserted: '{n} page(s) inserted',
  rotateLeft: 'Rotate left',
  rotateRight: 'Rotate right',
  insertBlankBefore: 'Blank page before',
  insertBlankAfter: 'Insert blank page',
  duplicatePages: 'Duplicate',
  extractPages: 'Extract ({n}) to PDF…',
  exportXfdf: 'Export annotations (XFDF)…',
  importXfdf: 'Import annotations (XFDF)…',
  xfdfExported: '{n} annotation(s) exported',
  xfdfExportedLeftOut: '{n} annotation(s) exported, {count} not exportable (images, whiteout, redactions, edited text)',
  xfdfNothing: 'This document has no annotations to export as XFDF.',
  xfdfImported: '{n} annotation(s) imported',
  xfdfImportedSkipped: '{n} annotation(s) imported, {count} skipped: {msg}.',
  xfdfWhyKind: '{n} of an unknown kind',
  xfdfWhyInvalid: '{n} unreadable',
  xfdfWhyPage: '{n} on a page the document does not have',
  xfdfEmpty: 'This file holds no annotations.',
  xfdfRejected: 'This annotation file was not imported: {msg}. The document is unchanged.',
  xfdfTooLarge: 'it is larger than {n} MB',
  xfdfTooMany: 'it holds more than {n} annotations',
  xfdfMalformed: 'it is not well-formed XML',
  xfdfNotXfdf: 'it is not an XFDF file',
  selectAllPages: 'Select all',
  deletePages: 'Delete ({n})',
  extractShort: 'Extract selected pages…',
  movePageUp: 'Move up',
  movePageDown: 'Move down',

  // Tool names
  tool_select: 'Select',
  tool_hand: 'Hand',
  tool_edittext: 'Edit text',
  tool_text: 'Text box',
  tool_highlight: 'Highlighter',
  tool_ink: 'Freehand',
  tool_rect: 'Rectangle',
  tool_ellipse: 'Ellipse',
  tool_line: 'Line',
  tool_arrow: 'Arrow',
  tool_note: 'Note',
  tool_whiteout: 'Whiteout',
  tool_redact: 'Redact',
  tool_stamp: 'Stamp',
  tool_image: 'Image',
  tool_signature: 'Signature',
  tool_replace: 'Edited text',
  annot_Underline: 'Underline',
  annot_StrikeOut: 'Strikethrough',
  annot_Squiggly: 'Squiggly underline',
  annot_Polygon: 'Polygon',
  annot_PolyLine: 'Polyline',
  annot_Caret: 'Insertion mark',
  annot_FileAttachment: 'File attachment',
  annot_Sound: 'Sound',
  annot_Redact: 'Proposed redaction',
  annot_other: 'Annotation',

  // Tool hints
  hint_select: 'Click an annotation to select it, double-click to edit its text. Select PDF text to copy it.',
  hint_selectBare: 'Select PDF text to copy it, or pick a tool to annotate.',
  hint_hand: 'Drag to pan the page.',
  hint_edittext: 'Click a line of PDF text to rewrite it. Enter to confirm, Esc to cancel.',
  hint_text: 'Click where the text should go. Ctrl+Enter to confirm.',
  hint_highlight: 'Drag a rectangle over the text to highlight.',
  hint_ink: 'Draw freely on the page.',
  hint_rect: 'Drag a rectangle (Shift = square).',
  hint_ellipse: 'Drag an ellipse (Shift = circle).',
  hint_line: 'Drag a line (Shift = 45°).',
  hint_arrow: 'Drag an arrow (Shift = 45°).',
  hint_note: 'Click to add a note.',
  hint_whiteout: 'Drag an area to cover with white.',
  hint_redact: 'Drag an area to redact: its content is removed on save.',
  hint_stamp: 'Click on the page to place the stamp.',

  // Properties bar
  propsIdle: 'Pick a tool or select an annotation to change its properties.',
  color: 'Colour',
  stroke: 'Stroke',
  fill: 'Fill',
  fillColor: 'Fill',
  thickness: 'Width',
  opacity: 'Opacity',
  font: 'Font',
  size: 'Size',
  bold: 'Bold',
  background: 'Background',
  customColor: 'Custom colour',
  linkOut: 'Link to {name}',
  linkInside: 'Link to another place in the document',
  chooseStamp: 'Choose a stamp',
  editText: 'Edit text',
  redactNote: 'Content under the black areas is permanently removed on save (the page is flattened).',

  // Stamps and images
  stampApproved: 'APPROVED',
  stampDraft: 'DRAFT',
  stampConfidential: 'CONFIDENTIAL',
  stampReceived: 'RECEIVED',
  stampRejected: 'REJECTED',
  stampCopy: 'COPY',
  stampPaid: 'PAID',
  stampSeenOn: 'SEEN ON',
  customStamp: 'Custom stamp…',
  stampPlaceholder: 'Stamp text',
  clickToPlace: 'Click on the page to place the stamp',
  imagePlaced: 'Move and resize it with the handles',
  clickToPlaceImage: 'Click on the page to place it (Enter: middle of the view, Esc: cancel)',
  placeCancelled: 'Nothing was placed',
  imageError: 'Unreadable image: {msg}',

  // Signature dialog, notes and text editing
  signature: 'Signature',
  sigDraw: 'Draw',
  sigType: 'Type',
  sigImage: 'Upload',
  sigSaved: 'Saved',
  sigNamePh: 'Your name',
  sigPick: 'Choose an image…',
  sigImageHint: 'A PNG with a transparent background works best.',
  sigRemember: 'Remember this signature on this computer',
  sigPlace: 'Place signature',
  sigEmpty: 'Draw, type or upload a signature first.',
  sigError: 'Could not place the signature: {msg}',
  noteTitle: 'Note',
  notePlaceholder: 'Your comment…',
  editTextHint: 'No editable text here (scanned document?). Use whiteout + a text box instead.',
  editTextMiss: 'Click a line of text to change it',

  // Document properties
  properties: 'Document properties',
  metaTitle: 'Title',
  metaAuthor: 'Author',
  metaSubject: 'Subject',
  metaKeywords: 'Keywords',
  fileName: 'File',
  location: 'Location',
  fileSize: 'Size',
  sizeKB: '{n} KB',
  sizeMB: '{n} MB',
  pageCount: 'Pages',
  pageSize: 'Size (current page)',
  pdfVersion: 'PDF version',
  creator: 'Application',
  producer: 'PDF producer',
  created: 'Created',
  modified: 'Modified',
  encrypted: 'Encrypted',

  // Main menu, display modes, shortcuts and about box
  presentation: 'Presentation mode',
  nightMode: 'Night reading mode',
  theme_system: 'Theme: system',
  theme_light: 'Theme: light',
  theme_dark: 'Theme: dark',
  themeChoice_system: 'System',
  themeChoice_light: 'Light',
  themeChoice_dark: 'Dark',
  language: 'Language',
  languageItem: 'Language: {name}',
  shortcuts: 'Keyboard shortcuts',
  shiftHint: 'Constrain (square, 45°, proportions)',
  escHint: 'Deselect / leave tool',
  keyDrawHint: 'Use the active tool in the middle of the visible page',
  keyMoveHint: 'Move the selection (Shift: by 10 points)',
  keyResizeHint: 'Resize the selection',
  // Key names as printed on the keyboards of each language
  key_shift: 'Shift',
  key_wheel: 'wheel',
  key_home: 'Home',
  key_end: 'End',
  key_space: 'Space',
  key_del: 'Del',
  key_enter: 'Enter',
  key_arrows: 'Arrows',
  key_esc: 'Esc',
  about: 'About',
  aboutBody: 'Free, ad-free portable PDF reader and editor by Velnor. Your files stay on your computer: nothing is sent to the Internet.',

  // Installable web app and sharing
  updateReady: 'A new version of Velnor PDF is available.',
  reload: 'Reload',
  installApp: 'Install the app',
  installed: 'Velnor PDF is installed: find it on your home screen or desktop.',
  installWhy: 'Add Velnor PDF to your home screen or desktop: it opens like an app, full screen, and works offline.',
  share: 'Share…',
  shareError: 'Could not share: {msg}',

  // Installation steps: one text, steps separated by "|"
  installIOS: 'In Safari, tap the Share button (square with an arrow)|Choose “Add to Home Screen”|Tap “Add”: the Velnor PDF icon appears on your home screen',
  installGeneric: 'Open the browser menu (⋮ or …)|Choose “Install app” or “Add to Home screen”|Confirm: the Velnor PDF icon appears on your home screen or desktop',
};

export const MESSAGES = { fr, en };

// Storage can be disabled (private windows, policies): then even touching
// `localStorage` throws, so every access is guarded and a failure means "nothing stored".
function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function detectLang(store = storage(), nav = globalThis.navigator) {
  let stored = null;
  try {
    stored = store ? store.getItem(LANG_KEY) : null;
  } catch {
    stored = null;
  }
  if (typeof stored === 'string' && Object.hasOwn(LANGS, stored)) return stored;
  const tag = String(nav?.language || 'fr').toLowerCase();
  return tag.startsWith('fr') ? 'fr' : 'en';
}

let current = detectLang();

export function getLang() {
  return current;
}

function rootElement() {
  return typeof document === 'undefined' ? null : document.documentElement;
}

export function setLang(code) {
  if (!Object.hasOwn(MESSAGES, code)) return;
  current = code;
  const html = rootElement();
  if (html) html.lang = code;
  try {
    storage()?.setItem(LANG_KEY, code);
  } catch {
    // A full or disabled storage only costs remembering the choice.
  }
}

// Dates are shown in the numeric form of the interface language's locale.
export function dateLocale() {
  return current === 'fr' ? 'fr-FR' : 'en-GB';
}

const PLACEHOLDER = /\{([^{}]+)\}/g;

// All placeholders are replaced in one pass over the message itself, so a value
// that happens to contain "{n}" (a file name, an error text) is never rewritten.
export function t(key, vars = {}, fallback = key) {
  const dict = MESSAGES[current];
  let text;
  if (Object.hasOwn(dict, key)) text = dict[key];
  else if (Object.hasOwn(fr, key)) text = fr[key];
  else text = fallback;
  if (!vars) return text;
  return text.replace(PLACEHOLDER, (whole, name) =>
    Object.hasOwn(vars, name) ? String(vars[name]) : whole);
}

function within(root, selector) {
  const found = [...root.querySelectorAll(selector)];
  if (typeof root.matches === 'function' && root.matches(selector)) found.unshift(root);
  return found;
}

export function applyI18n(root = document) {
  const html = rootElement();
  if (html) html.lang = current;
  for (const node of within(root, '[data-i18n]')) {
    node.textContent = t(node.dataset.i18n);
  }
  for (const node of within(root, '[data-i18n-title]')) {
    const text = t(node.dataset.i18nTitle);
    const kbd = node.dataset.kbd;
    node.title = kbd ? `${text} (${kbd})` : text;
    node.setAttribute('aria-label', text);
  }
  for (const node of within(root, '[data-i18n-ph]')) {
    node.setAttribute('placeholder', t(node.dataset.i18nPh));
  }
}
