; What the installer and the uninstaller say, in the installer's two languages (UTF-8,
; read with !include /CHARSET=UTF8). $0 is the version already installed; $InUse the
; file found in use.

LangString ShortcutDescription ${LANG_ENGLISH} "Sends eight whole numbers to a programmable controller over a serial line"
LangString ShortcutDescription ${LANG_FRENCH} "Envoie huit valeurs entières à un automate programmable par une liaison série"

LangString NewerInstalled ${LANG_ENGLISH} "envoi $0 is installed, which is newer than this installer's ${VERSION}.$\r$\n$\r$\nReplace it with envoi ${VERSION}?"
LangString NewerInstalled ${LANG_FRENCH} "envoi $0 est installé, plus récent que la version ${VERSION} de ce programme d'installation.$\r$\n$\r$\nLe remplacer par envoi ${VERSION} ?"

LangString EnvoiRunning ${LANG_ENGLISH} "envoi is running. Close every envoi window, then choose Retry.$\r$\n$\r$\nCancel leaves envoi as it is."
LangString EnvoiRunning ${LANG_FRENCH} "envoi est ouvert. Fermez toutes ses fenêtres, puis choisissez Réessayer.$\r$\n$\r$\nAnnuler laisse envoi tel qu'il est."

LangString FileInUse ${LANG_ENGLISH} "$InUse is in use: envoi, or another program, is running from this folder. Close it, then choose Retry.$\r$\n$\r$\nCancel leaves envoi as it is."
LangString FileInUse ${LANG_FRENCH} "$InUse est utilisé : envoi, ou un autre programme, s'exécute depuis ce dossier. Fermez-le, puis choisissez Réessayer.$\r$\n$\r$\nAnnuler laisse envoi tel qu'il est."

LangString NotAllReplaced ${LANG_ENGLISH} "Some of envoi's files could not be replaced: a program took them while they were being installed. Close it and run this installer again."
LangString NotAllReplaced ${LANG_FRENCH} "Certains fichiers d'envoi n'ont pas pu être remplacés : un programme s'en est servi pendant l'installation. Fermez-le et relancez ce programme d'installation."

LangString NotAllRemoved ${LANG_ENGLISH} "Some of envoi's files could not be removed: a program took them while they were being removed. Close it and run the uninstaller again; it stays in Add or Remove Programs."
LangString NotAllRemoved ${LANG_FRENCH} "Certains fichiers d'envoi n'ont pas pu être supprimés : un programme s'en est servi pendant la désinstallation. Fermez-le et relancez la désinstallation ; elle reste dans Ajout/Suppression de programmes."
