-- Версия 24: регистрационный номер исходного акта

alter table acts add column reg_id_parent text default ('');;
